// OpenUnit: snapshot files in and out of the machine. The plug-in host (discovery, registry, type
// lists, calls), the own .qsn format, ZIP archives, and the conversion between the snapshot record
// and the running machine.
//
// Loading never touches the machine: a file is read into a LoadedSnapshot, checked completely,
// and only then applied in one step, so a bad file or a misbehaving plug-in leaves the machine as
// it was.
#pragma once

#include "pluginapi/PluginUnit.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class Spectrum;

inline constexpr const char* kMsgLoadFailed = "Load failed!";
inline constexpr const char* kQsnDescription = "Quillon snaphot (*.QSN)";
inline constexpr const char* kQsnSaveFilter = "Quillon snapshot (*.qsn)|*.qsn";
inline constexpr const char* kQsnFileTypeName = "Quillon Spectrum Emulator Snapshot";

// A shared library opened with all its symbols resolved, closed when its owner goes. Move-only:
// one owner at a time, so each open is closed once.
class PluginLibrary {
  public:
    PluginLibrary() = default;
    // Empty when the file cannot be opened as a library.
    explicit PluginLibrary(const std::filesystem::path& file);
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    bool isOpen() const { return m_handle != nullptr; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // The same as a function pointer of the type the C interface gives it.
    template <class Function> Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

  private:
    void close();

    void* m_handle = nullptr;
};

// A snapshot plug-in library found in the program's directory; its functions live as long as
// the entry that holds the library.
struct PluginEntry {
    std::filesystem::path file;
    PluginLibrary library;
    LoadSpectrumFn load = nullptr;
    SaveSpectrumFn save = nullptr;
    ReleaseDataFn release = nullptr;
    SetupCallbackFn setupCallback = nullptr;
    std::string description; // the name of its load format
    std::string loadMasks;   // "*.Z80;*.SLT"
    std::string saveMasks;
    std::vector<std::string> saveDescriptions;
    std::vector<std::uint8_t> saveFlags; // per save mask: 0 = cannot hold a 128K state
};

// An entry of the open dialog's file-type list: the text and its data (the plug-in index, -2 for
// .qsn, -1 for all supported types).
struct FileTypeEntry {
    std::string text;
    int data;
};

// Whether a ';'-separated mask list ("*.Z80;*.SLT") names a file extension (".z80"), ignoring case.
bool masksClaim(std::string_view masks, std::string_view extension);

class PluginHost {
  public:
    PluginHost() = default;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Tries every *.so of the directory, in name order: a library that exports RegisterLoadSpectrum
    // and LoadSpectrum or SaveSpectrum is registered; any other is closed and skipped.
    void scan(const std::filesystem::path& directory);
    const std::vector<PluginEntry>& plugins() const { return m_plugins; }
    // The progress callback handed to each plug-in before a call (the wait window's).
    void setProgressCallback(ProgressCallbackFn callback) { m_progress = callback; }
    ProgressCallbackFn progressCallback() const { return m_progress; }

    // The plug-in that loads an extension: the chosen one (index) when it claims it, else the first
    // that does; null when none.
    const PluginEntry* loaderFor(std::string_view extension, int chosen = -1) const;
    // Open dialog types: "Quillon snaphot (*.QSN)" (-2), "All supported file types (...)" (-1),
    // then one entry per plug-in.
    std::vector<FileTypeEntry> openFileTypes() const;
    // "*.QSN" and every plug-in's load masks, ';'-joined.
    std::string allTypesMask() const;
    // The Save As filter: the own format, then the plug-ins' save masks (only those that hold a
    // 128K state when is128).
    std::string saveFilter(bool is128) const;

    // Writes a record through the first plug-in whose save masks claim the file's extension.
    bool save(const std::filesystem::path& path, PluginSnapshot& snapshot, std::string* error) const;

  private:
    std::vector<PluginEntry> m_plugins;
    ProgressCallbackFn m_progress = nullptr;
};

// What a snapshot carries besides the machine and what the .qsn format keeps of it: the chunks
// ("TAPE", "TAPC", "TAPL", "POKS", "KEYS", "JOY ") and the tape deck's fields of the record. Each
// owner (tape deck, pokes, key map, joysticks) takes its part; a tag nobody owns is kept as it came,
// so that a load and a save lose nothing.
struct LoadedSnapshot;

class SnapshotExtras {
  public:
    virtual ~SnapshotExtras() = default;
    // The payload of a chunk to save, or nullopt when there is none.
    virtual std::optional<std::vector<std::uint8_t>> chunkToSave(const ChunkTag& tag) const;
    // Before a snapshot is applied: whether its chunks can be taken (a tape that would be refused
    // fails the whole load, before anything changes); *error says why not.
    virtual bool checkChunks(const LoadedSnapshot& loaded, std::string* error) const;
    // Before a load that brings its own chunks: the tape goes (a snapshot with no tape has none);
    // the other chunks stay until the snapshot brings their replacement.
    virtual void clearTape();
    // A tape file (LoadedSnapshot::tapeOnly) into the deck, rewound; false, with the deck as it
    // was, when it is refused or there is no deck.
    virtual bool insertTape(const LoadedSnapshot& loaded, std::string* error);
    // A chunk that came with a loaded snapshot.
    virtual void restoreChunk(const ChunkTag& tag, std::span<const std::uint8_t> payload);
    // The tape fields of the record (0x2804D-0x28062). ownFormat: the .qsn form (a standard block's
    // pulse doubled, the pulse's elapsed part instead of the part left); else the record's own (the
    // pulse and the T-states left in it), for plug-ins. Restoring from a plug-in takes only the bit
    // index and running.
    virtual void fillTapeFields(SnapshotRecord& record, bool ownFormat) const;
    virtual void restoreTapeFields(const SnapshotRecord& record, bool ownFormat);

  private:
    std::map<ChunkTag, std::vector<std::uint8_t>> m_kept;
    std::array<std::uint8_t, 0x28063 - 0x2804D> m_tapeFields{};
};

struct LoadOptions {
    bool preview = false;
    bool doublePilot = false;
    // The plug-in the user picked in the file-type list (an index), or -1.
    int chosenPlugin = -1;
    // For an archive: the member to load; empty = the first loadable one.
    std::string member;
};

// A file read into a record, checked, not yet applied.
struct LoadedSnapshot {
    std::unique_ptr<PluginSnapshot> snapshot;
    // The chunks that came with it (.qsn, or the plug-in's buffer copied).
    std::vector<std::uint8_t> chunks;
    bool ownFormat = false;
    // The plug-in reported that it dealt with the tape itself.
    bool tapeHandled = false;
    // A plug-in brought a tape and no machine (a tape file): the record is the host's preset, so
    // a caller may insert the tape and leave the machine running as it is.
    bool tapeOnly = false;
    // An archive's .pok member with the archive's base name, as text.
    std::string archivePokes;
};

// Reads a .qsn file, a .zip archive or, through the plug-ins, any other format.
std::optional<LoadedSnapshot> loadSnapshotFile(const PluginHost& host, const std::filesystem::path& path,
                                               std::span<const std::uint8_t, 0x8000> romImage,
                                               const LoadOptions& options, std::string* error);
// The same for bytes already in memory, named by `name` (its extension chooses the reader).
std::optional<LoadedSnapshot> loadSnapshotBytes(const PluginHost& host, std::span<const std::uint8_t> bytes,
                                                const std::string& name,
                                                std::span<const std::uint8_t, 0x8000> romImage,
                                                const LoadOptions& options, std::string* error);

// The members of a ZIP archive, in the archive's order.
std::optional<std::vector<std::string>> zipMembers(const std::filesystem::path& path, std::string* error);

// One member of a ZIP archive, read into memory.
std::optional<std::vector<std::uint8_t>> zipMember(const std::filesystem::path& path, const std::string& member,
                                                   std::string* error);

// The screen a file shows before it is loaded: 6912 bytes (bitmap, then attributes) and the FLASH
// phase to show them in.
struct ScreenPreview {
    std::array<std::uint8_t, kScreenBytes> screen{};
    bool flashInverted = false;
};
// A snapshot's visible screen: RAM 5, or RAM 7 when the record's screen page is 1.
ScreenPreview snapshotScreen(const SnapshotRecord& record);
// The preview of a file (or of an archive's member): for an archive, a ".scr" member named like
// the member (or, without one, like the archive) is the screen as it stands (its first 6912 bytes,
// fewer when it is shorter); else the file is loaded with the preview flag and its screen taken.
std::optional<ScreenPreview> previewFile(const PluginHost& host, const std::filesystem::path& path,
                                         const std::string& member, std::span<const std::uint8_t, 0x8000> romImage,
                                         int chosenPlugin, std::string* error);
// The screen as the main display draws it: 256 x 192 pixels, 0x00RRGGBB, row by row.
std::vector<std::uint32_t> screenPixels(const ScreenPreview& preview, const std::array<std::uint16_t, 16>& palette);

// The own format: the record, then the chunks. readQsn checks the whole file (signature, every
// chunk's length and tag) before it returns anything.
std::optional<LoadedSnapshot> readQsn(std::span<const std::uint8_t> file, bool preview, std::string* error);
std::vector<std::uint8_t> writeQsn(const SnapshotRecord& record, const SnapshotExtras& extras,
                                   const std::array<std::uint16_t, 16>& palette, bool fastBlock);

// Checks the fields of a record that the machine relies on (interrupt mode, paging, FLASH, ...).
bool validateRecord(const SnapshotRecord& record, std::string* error);

// The machine into a record (magic included) and a checked record into the machine. Applying
// switches the model, restores registers, memory, paging, frame position, FLASH, border, speaker
// and the AY registers, and hands the chunks to the extras.
void fillRecord(Spectrum& spectrum, SnapshotRecord& record);
// Fails (nothing changed, *error says why) when the extras refuse the snapshot's chunks.
bool applySnapshot(Spectrum& spectrum, const LoadedSnapshot& loaded, SnapshotExtras& extras,
                   std::string* error);

// Calls fn(tag, payload) for every chunk a loaded snapshot brings to its owners: all of a .qsn's,
// a plug-in's unless it dealt with the tape itself. The colour and fast-block chunks only count from
// the own format.
void forEachSnapshotChunk(const LoadedSnapshot& loaded,
                          const std::function<void(const ChunkTag&, std::span<const std::uint8_t>)>& fn);

// What a file opened into the machine brought.
struct OpenedFile {
    // A tape: it went into the deck and the machine is as it was.
    bool tapeOnly = false;
    // A .qsn: its chunks replaced what the extras had.
    bool ownFormat = false;
    // Pokes came with it (a POKS chunk, or an archive's .pok), so none are to be looked for.
    bool pokesBrought = false;
    // An archive's .pok member beside a tape, for the caller to take (a snapshot hands it to the
    // extras as a POKS chunk).
    std::string tapePokes;
};

// The one way from a file into the machine, for the window and the headless runner: the file is
// read and checked whole; a tape goes into the deck through the extras, anything else is applied
// to the machine and the machine's reset notification is given (a .qsn is no full reset). On
// failure nothing has changed and *error says why.
std::optional<OpenedFile> openIntoMachine(Spectrum& spectrum, const PluginHost& host, SnapshotExtras& extras,
                                          const std::filesystem::path& path, const LoadOptions& options,
                                          std::string* error);

// Saves the machine: .qsn by the own writer, other extensions through the plug-ins.
bool saveSnapshotFile(Spectrum& spectrum, const PluginHost& host, const SnapshotExtras& extras,
                      const std::filesystem::path& path, std::string* error);

} // namespace quillon
