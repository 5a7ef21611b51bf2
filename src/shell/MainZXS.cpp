// MainZXS: the machine as the program runs it.
#include "shell/MainZXS.h"

#include <cstdlib>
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
    m_memory->setModel(true, m_rom.bytes);
    applyModel();
    return true;
}

void Spectrum::setSpectrum48() {
    m_memory->setModel(false, m_rom.bytes);
    applyModel();
    m_ports->model48 = true;
    m_memory->setRom(1);
}

void Spectrum::setRom(const RomImage& rom) {
    m_rom = rom;
    m_memory->setModel(!rom.is16k, m_rom.bytes);
    applyModel();
}

void Spectrum::machineReset(Z80Machine& machine) {
    m_video->rebaseFrame(machine);
    m_ports->restorePortTables();
}

void Spectrum::switchModel(bool is48) {
    is48 = is48 || m_rom.is16k;
    m_memory->setModel(!is48, m_rom.bytes);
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
