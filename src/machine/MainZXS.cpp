// MainZXS: the machine as the program runs it.
#include "machine/MainZXS.h"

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

std::string RomLoadError::text() const {
    if (kind == Kind::WrongSize)
        return "ROM '" + path.string() + "' is " + std::to_string(size) + " bytes; expected 16384 or 32768.";
    return "Can not read ROM '" + path.string() + "': " + std::strerror(code) + ".";
}

std::optional<RomImage> loadRomImage(const std::filesystem::path& path, RomLoadError* error) {
    auto fail = [&](RomLoadError::Kind kind, int code, std::uintmax_t size) -> std::optional<RomImage> {
        if (error)
            *error = {kind, path, code, size};
        return std::nullopt;
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return fail(RomLoadError::Kind::Unreadable, errno, 0);
    // One byte more than the largest image tells a longer file apart.
    std::array<std::uint8_t, 0x8001> buffer{};
    const std::size_t size = std::fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = std::ferror(file) != 0;
    const int code = errno;
    std::fclose(file);
    if (failed)
        return fail(RomLoadError::Kind::Unreadable, code, 0);
    if (size != 0x4000 && size != 0x8000) {
        std::error_code ec;
        const std::uintmax_t length = std::filesystem::file_size(path, ec);
        return fail(RomLoadError::Kind::WrongSize, 0, ec ? size : length);
    }
    RomImage rom;
    rom.is16k = size == 0x4000;
    std::copy_n(buffer.begin(), size, rom.bytes.begin() + (rom.is16k ? 0x4000 : 0));
    return rom;
}

std::optional<RomImage> loadRomImage(const std::filesystem::path& path, std::string* error) {
    RomLoadError why;
    auto rom = loadRomImage(path, &why);
    if (!rom && error)
        *error = why.text();
    return rom;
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
    if (m_resetListener)
        m_resetListener(full);
}

} // namespace quillon
