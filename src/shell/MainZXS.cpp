// MainZXS: the machine as the program runs it.
#include "shell/MainZXS.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace quillon {

std::optional<RomImage> loadRomImage(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        if (error)
            *error = "Can not read ROM '" + path.string() + "': " + ec.message() + ".";
        return std::nullopt;
    }
    if (size != 0x4000 && size != 0x8000) {
        if (error)
            *error =
                "ROM '" + path.string() + "' is " + std::to_string(size) + " bytes; expected 16384 or 32768.";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    RomImage rom;
    rom.is16k = size == 0x4000;
    char* target = reinterpret_cast<char*>(rom.bytes.data()) + (rom.is16k ? 0x4000 : 0);
    if (!in.read(target, std::streamsize(size))) {
        if (error)
            *error = "Can not read ROM '" + path.string() + "'.";
        return std::nullopt;
    }
    return rom;
}

Captions makeCaptions(std::string_view modelText, std::string_view fileText, std::string_view statusText) {
    Captions c;
    c.title = std::string(kProgramTitle) + std::string(modelText) + std::string(fileText);
    c.caption = c.title + std::string(statusText);
    c.trayTip = c.title;
    return c;
}

std::string fileTextFor(const std::filesystem::path& file) {
    return ": " + file.string();
}

std::optional<RomImage> loadCustomRom(const std::filesystem::path& path, std::string* message) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        const int code = errno;
        *message = "Can not load file " + path.string() + "\r\nError " + std::to_string(code) + ": " +
                   std::strerror(code);
        return std::nullopt;
    }
    RomImage rom;
    // One byte more than the largest image tells a longer file apart.
    std::array<std::uint8_t, 0x8001> buffer{};
    const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = std::ferror(file) != 0;
    const int code = errno;
    std::fclose(file);
    if (failed) {
        *message = "Can not load file " + path.string() + "\r\nError " + std::to_string(code) + ": " +
                   std::strerror(code);
        return std::nullopt;
    }
    if (size != 0x4000 && size != 0x8000) {
        *message = kMsgRomWrongSize;
        return std::nullopt;
    }
    rom.is16k = size == 0x4000;
    std::copy_n(buffer.begin(), size, rom.bytes.begin() + (rom.is16k ? 0x4000 : 0));
    return rom;
}

int speedEntry(int kHz) {
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        if (kSpeeds[i] == kHz)
            return int(i);
    return -1;
}

int fastSwitchSpeed(int kHz, bool alt) {
    if (alt)
        return kHz == 1750 ? 28000 : 1750;
    return kHz == 3500 ? 7000 : 3500;
}

AreaSize scaledArea(int scale, int border) {
    return {scale * (256 + 2 * border), scale * (192 + 2 * border)};
}

int reducedScale(int width, int border) {
    return width > 512 + 4 * border ? 2 : 1;
}

int increasedScale(int width, int border, int desktopHeight) {
    return width < 512 + 4 * border || desktopHeight < 768 ? 2 : 3;
}

AreaSize areaForBorder(AreaSize current, int oldBorder, int newBorder) {
    const double sx = double(current.width) / (256 + 2 * oldBorder);
    const double sy = double(current.height) / (192 + 2 * oldBorder);
    return {int(std::lround((256 + 2 * newBorder) * sx)), int(std::lround((192 + 2 * newBorder) * sy))};
}

AreaSize proportionalArea(AreaSize proposed, int border, bool verticalEdgeDragged) {
    const double kx = double(proposed.width) / (256 + 2 * border);
    const double ky = double(proposed.height) / (192 + 2 * border);
    if (kx == ky)
        return proposed;
    if (verticalEdgeDragged)
        return {int(std::lround((256 + 2 * border) * ky)), proposed.height};
    return {proposed.width, int(std::lround((192 + 2 * border) * kx))};
}

std::filesystem::path programDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

Spectrum::Spectrum(const RomImage& rom) : m_rom(rom) {
    m_memory = std::make_unique<BankedMemory>(m_rom.rom0(), m_rom.rom1());
    m_machine = std::make_unique<Z80Machine>(m_memory.get());
    m_ports = std::make_unique<Peripherals>(*m_memory);
    m_video = std::make_unique<VideoOut>(*m_memory, *m_ports);
    m_ports->setBeam(m_video.get());
    m_video->setHost(this);
    m_machine->setPortHandler(m_ports.get());
    m_machine->setLineHook(m_video.get());
    m_machine->setResetObserver(this);
    if (!m_rom.is16k)
        m_memory->setModel(true, m_rom.bytes);
    applyModel();
}

void Spectrum::setMemoryModel(bool is128) {
    m_breakpointsDropped += m_machine->setMemoryModel(is128, m_rom.bytes);
}

Spectrum::~Spectrum() = default;

void Spectrum::applyModel() {
    m_ports->model48 = m_rom.is16k || !m_memory->isPaged();
    if (!m_rom.is16k && m_memory->isPaged())
        BankedMemory::copyToCells(m_rom.bytes.data(), m_memory->blockCells(kBlockRom0), 0, kBlockCells);
    BankedMemory::copyToCells(m_rom.bytes.data() + 0x4000, m_memory->blockCells(kBlockRom1), 0, kBlockCells);
    m_machine->reset();
    m_memory->setRom(m_rom.is16k ? 1 : 0);
    m_memory->setRamBank(7);
    m_memory->setScreen(0);
}

bool Spectrum::setSpectrum128() {
    if (m_rom.is16k)
        return false;
    m_ports->model48 = false;
    setMemoryModel(true);
    applyModel();
    return true;
}

void Spectrum::setSpectrum48() {
    setMemoryModel(false);
    applyModel();
    m_ports->model48 = true;
    m_memory->setRom(1);
}

void Spectrum::setRom(const RomImage& rom) {
    m_rom = rom;
    setMemoryModel(!rom.is16k);
    applyModel();
}

void Spectrum::machineReset(Z80Machine& machine) {
    m_video->rebaseFrame(machine);
    m_ports->restorePortTables();
}

void Spectrum::switchModel(bool is48) {
    is48 = is48 || m_rom.is16k;
    setMemoryModel(!is48);
    m_ports->model48 = is48;
}

void Spectrum::setSound(SoundLink* sound) {
    m_sound = sound;
    m_ports->setSound(sound);
}

void Spectrum::reloadSound() {
    if (m_sound)
        m_sound->reloadAy(m_ports->ay);
}

void Spectrum::frameBoundary(VideoOut& video, Z80Machine& machine) {
    m_typer.frameBoundary(*m_ports, machine, video.frameNumber());
    if (m_sound)
        m_sound->frameBoundary(machine);
    if (m_frameHost)
        m_frameHost->frameBoundary(video, machine);
}

void Spectrum::frameEnd(VideoOut& video, Z80Machine& machine) {
    if (m_frameHost)
        m_frameHost->frameEnd(video, machine);
}

void Spectrum::setTapeDeck(TapeDeckLink* deck) {
    m_tape = deck;
    m_ports->setTapeSignal(deck);
    m_machine->setLoaderTraps(deck);
}

void Spectrum::resetNotification(Z80Machine&, bool tellTape, bool full) {
    if (m_terminating.load(std::memory_order_relaxed))
        return;
    // The deck's reaction runs on the thread that runs the machine: the deck belongs to it.
    if (tellTape && m_tape)
        m_tape->machineReset();
    if (full)
        m_video->setPalette(m_basePalette);
    m_memory->resetCounterWords();
    if (m_sound)
        m_sound->resetSound();
    m_ports->joystickSeen = false;
}

} // namespace quillon
