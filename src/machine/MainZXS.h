// MainZXS: the machine as the program runs it. The ROM image, the memory, the processor, the
// ports and the frame machinery, wired together, and the machine-level commands (apply model,
// reset, model switch, another ROM). Toolkit-free: the desktop window, the headless runner and the
// tests all drive it.
#pragma once

#include "core/MapMemBanXunit.h"
#include "core/PeriferiaUnit.h"
#include "core/Quilunit.h"
#include "input/KeyTyper.h"
#include "video_sound/SoundOutUnit.h"
#include "video_sound/VideoOutUnit.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon {

inline constexpr const char* kDefaultRomName = "SPECTRUM.ROM";
inline constexpr const char* kMsgRomNotFound = "File SPECTRUM.ROM not found in startup directory.";

// The ROMs as loaded: a 32 KB image (128K editor ROM, then 48K BASIC ROM) fills 0-0x7FFF; a
// 16 KB image (48K only) sits at 0x4000.
struct RomImage {
    std::array<std::uint8_t, 0x8000> bytes{};
    bool is16k = false;

    std::span<const std::uint8_t, 0x4000> rom0() const { return std::span(bytes).first<0x4000>(); }
    std::span<const std::uint8_t, 0x4000> rom1() const { return std::span(bytes).last<0x4000>(); }
};

// Why a ROM image was refused: the file could not be read (code: the system's error number), or it
// is not 16384 or 32768 bytes long (size: its length).
struct RomLoadError {
    enum class Kind { Unreadable, WrongSize };
    Kind kind = Kind::Unreadable;
    std::filesystem::path path;
    int code = 0;
    std::uintmax_t size = 0;
    // "Can not read ROM 'x': <reason>." or "ROM 'x' is N bytes; expected 16384 or 32768."
    std::string text() const;
};

// Reads a ROM image of exactly 16384 or 32768 bytes.
std::optional<RomImage> loadRomImage(const std::filesystem::path& path, RomLoadError* error);
// The same with the refusal as text.
std::optional<RomImage> loadRomImage(const std::filesystem::path& path, std::string* error);

// The directory of the running executable: plug-ins and SPECTRUM.ROM are looked up there.
std::filesystem::path programDirectory();

// What the machine needs of a tape deck: the EAR level, the loader traps, and the reaction to the
// program's own reset (DI at address 0): stop and rewind.
class TapeDeckLink : public TapeSignal, public LoaderTraps {
  public:
    virtual void machineReset() = 0;

  protected:
    ~TapeDeckLink() = default;
};

// What the machine needs of its sound generator: the port events (speaker edges, AY writes), the
// end of each frame, the AY registers after a snapshot load, and a reset.
class SoundLink : public PortSound {
  public:
    virtual void frameBoundary(Z80Machine& machine) = 0;
    virtual void reloadAy(const std::array<std::uint8_t, 16>& registers) = 0;
    virtual void resetSound() = 0;

  protected:
    ~SoundLink() = default;
};

// A sound generator as the machine's sound: port events land at the beam's position in the frame;
// what happens to each finished frame (the output ring, a WAV file) is the owner's choice.
class GeneratorLink final : public SoundLink {
  public:
    GeneratorLink(SoundGenerator& generator, const VideoOut& video)
        : m_generator(generator), m_video(video) {}

    void speakerEdge(Z80Machine& machine, int, int newLevel) override {
        m_generator.speakerEdge(m_video.framePosition(machine), newLevel != 0);
    }
    void ayUpdate(Z80Machine& machine) override { m_ayPosition = m_video.framePosition(machine); }
    void ayWrite(int reg, std::uint8_t value) override { m_generator.ayWrite(m_ayPosition, reg, value); }
    void frameBoundary(Z80Machine&) override {
        if (onFrame)
            onFrame();
    }
    void reloadAy(const std::array<std::uint8_t, 16>& registers) override { m_generator.reloadAy(registers); }
    void resetSound() override {
        if (onReset)
            onReset();
    }

    std::function<void()> onFrame;
    std::function<void()> onReset;

  private:
    SoundGenerator& m_generator;
    const VideoOut& m_video;
    int m_ayPosition = 0;
};

// The machine. Everything here runs on whichever thread owns the machine: the emulation thread
// while it runs, anyone else only while it is parked.
class Spectrum final : private ResetObserver, private VideoOut::Host {
  public:
    // Builds the memory and the processor and applies the model: 128K with a 32 KB image, else 48K.
    explicit Spectrum(const RomImage& rom);
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;
    ~Spectrum();

    BankedMemory& memory() { return *m_memory; }
    Z80Machine& machine() { return *m_machine; }
    Peripherals& ports() { return *m_ports; }
    VideoOut& video() { return *m_video; }
    const BankedMemory& memory() const { return *m_memory; }
    const Z80Machine& machine() const { return *m_machine; }
    const Peripherals& ports() const { return *m_ports; }
    const VideoOut& video() const { return *m_video; }
    const RomImage& rom() const { return m_rom; }
    // Keys typed at frame boundaries (tape auto-load, the runner's --type, tests).
    KeyTyper& typer() { return m_typer; }
    // The keys that start a tape on this machine just reset (LOAD "" or the 128K menu's Enter).
    std::vector<KeyStroke> tapeLoaderKeys() const {
        return tapeLoaderStrokes(m_rom.rom0(), m_rom.rom1(), is48k() || m_rom.is16k);
    }

    bool is48k() const { return m_ports->model48; }
    // " [48K]" or " [128K]".
    const char* modelText() const { return is48k() ? " [48K]" : " [128K]"; }

    // Back to the state after power-on of the current model: ROMs restored, processor reset,
    // paging at its start (ROM 0, or ROM 1 with a 16 KB image; bank 7; screen 0).
    void applyModel();
    void reset() { applyModel(); }
    // Switches to the 128K machine (needs a 32 KB image) or the 48K machine, then applies it.
    bool setSpectrum128();
    void setSpectrum48();
    // A new ROM image; the model follows its size.
    void setRom(const RomImage& rom);

    // Switches the memory model and the 48K flag without a reset (a snapshot brings the rest). A
    // 16 KB ROM always makes a 48K machine.
    void switchModel(bool is48);

    // The frames' owner (the application, the headless runner, a test): told of every frame's
    // start and of every frame to display.
    void setFrameHost(VideoOut::Host* host) { m_frameHost = host; }
    VideoOut::Host* frameHost() const { return m_frameHost; }
    // The sound generator, or none.
    void setSound(SoundLink* sound);
    // After a snapshot load: the sound generator takes the AY registers of the ports.
    void reloadSound();

    // The fast block setting (LDIR, LDDR, CPIR, CPDR in one dispatch) as the user chose it.
    void setFastBlockSetting(bool on) {
        m_fastBlock = on;
        m_machine->setFastBlockMode(on);
    }
    bool fastBlockSetting() const { return m_fastBlock; }

    // The tape deck, or none (null): the EAR input then reads 1 and no loader trap fires.
    void setTapeDeck(TapeDeckLink* deck);
    TapeDeckLink* tapeDeck() const { return m_tape; }

    // Breakpoints dropped by model switches because the new model lacks their memory; taking the
    // count clears it (the window says so once).
    int takeDroppedBreakpoints() { return std::exchange(m_breakpointsDropped, 0); }

    // The program is ending: the reset notification does nothing from now on. Any thread.
    void setTerminating() { m_terminating.store(true, std::memory_order_relaxed); }

    // The palette a full reset notification restores (the user's colours).
    void setBasePalette(const Palette& palette) { m_basePalette = palette; }

    // Told of every reset notification after the machine's own parts reacted, on the thread that
    // raised it (the emulation thread for the program's DI at 0): full is false only after a
    // .qsn load, which brings its own state.
    void setResetListener(std::function<void(bool full)> listener) { m_resetListener = std::move(listener); }

  private:
    void setMemoryModel(bool is128);
    void machineReset(Z80Machine& machine) override;
    void resetNotification(Z80Machine& machine, bool tellTape, bool full) override;
    void frameBoundary(VideoOut& video, Z80Machine& machine) override;
    void frameEnd(VideoOut& video, Z80Machine& machine) override;

    RomImage m_rom;
    Palette m_basePalette = kDefaultPalette;
    TapeDeckLink* m_tape = nullptr;
    SoundLink* m_sound = nullptr;
    VideoOut::Host* m_frameHost = nullptr;
    bool m_fastBlock = false;
    int m_breakpointsDropped = 0;
    std::atomic<bool> m_terminating{false};
    std::function<void(bool full)> m_resetListener;
    KeyTyper m_typer;
    std::unique_ptr<BankedMemory> m_memory;
    std::unique_ptr<Z80Machine> m_machine;
    std::unique_ptr<Peripherals> m_ports;
    std::unique_ptr<VideoOut> m_video;
};

} // namespace quillon
