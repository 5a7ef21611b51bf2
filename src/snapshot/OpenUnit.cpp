// OpenUnit: snapshot files in and out of the machine.
#include "snapshot/OpenUnit.h"

#include "core/FileBytes.h"
#include "machine/MainZXS.h"
#include "snapshot/PokesUnit.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <iterator>
#include <utility>
#include <zip.h>

namespace quillon {

namespace {

constexpr std::size_t kMaxFileSize = std::size_t{64} << 20; // nothing a Spectrum reads comes near it
constexpr std::size_t kTapeFieldsOffset = 0x2804D;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string extensionOf(const std::filesystem::path& path) {
    return path.extension().string();
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::string* error) {
    FileReadFailure why;
    auto bytes = readFileBytes(path, kMaxFileSize, &why);
    if (!bytes)
        *error = why.tooLarge ? "'" + path.string() + "' is " + std::to_string(why.size) +
                                    " bytes; too large for a snapshot or tape."
                              : cannotReadMessage(path, why);
    return bytes;
}

bool isZip(std::string_view extension) {
    return upper(extension) == ".ZIP";
}
bool isQsn(std::string_view extension) {
    return upper(extension) == ".QSN";
}

// A ZIP archive opened from memory; every member is read into memory, none reaches the disk.
class ZipArchive {
  public:
    // From the disk: only the directory and the members read are taken in, so an archive of any size
    // opens; the size limit is the member's.
    static std::unique_ptr<ZipArchive> openFile(const std::filesystem::path& path, std::string* error) {
        // libzip keeps only its own code for a file it can not open; the system says why. A limit
        // of 0 tries the file without reading it.
        FileReadFailure why;
        if (!readFileBytes(path, 0, &why) && !why.tooLarge) {
            *error = cannotReadMessage(path, why);
            return nullptr;
        }
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (!archive) {
            zip_error_t zerr;
            zip_error_init_with_code(&zerr, code);
            *error =
                "'" + path.string() + "' is not a readable ZIP archive: " + zip_error_strerror(&zerr) + ".";
            zip_error_fini(&zerr);
            return nullptr;
        }
        return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
    }

    static std::unique_ptr<ZipArchive> open(std::span<const std::uint8_t> bytes, const std::string& name,
                                            std::string* error) {
        zip_error_t zerr;
        zip_error_init(&zerr);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
        zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zerr) : nullptr;
        if (!archive) {
            *error = "'" + name + "' is not a readable ZIP archive: " + zip_error_strerror(&zerr) + ".";
            if (source)
                zip_source_free(source);
            zip_error_fini(&zerr);
            return nullptr;
        }
        zip_error_fini(&zerr);
        return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
    }
    ~ZipArchive() { zip_discard(m_zip); }

    std::vector<std::string> members() const {
        std::vector<std::string> names;
        const zip_int64_t n = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < n; ++i)
            if (const char* name = zip_get_name(m_zip, zip_uint64_t(i), 0))
                names.emplace_back(name);
        return names;
    }

    std::optional<std::vector<std::uint8_t>> read(const std::string& member, std::string* error) const {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(m_zip, member.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            *error = "The archive has no member '" + member + "'.";
            return std::nullopt;
        }
        if (st.size > kMaxFileSize) {
            *error = "Archive member '" + member + "' is " + std::to_string(st.size) +
                     " bytes; too large for a snapshot or tape.";
            return std::nullopt;
        }
        zip_file_t* file = zip_fopen(m_zip, member.c_str(), 0);
        if (!file) {
            *error = "Can not open archive member '" + member + "': " + zip_strerror(m_zip) + ".";
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(std::size_t(st.size));
        const zip_int64_t got = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (got < 0 || std::size_t(got) != bytes.size()) {
            *error = "Archive member '" + member + "' is damaged.";
            return std::nullopt;
        }
        return bytes;
    }

  private:
    explicit ZipArchive(zip_t* archive) : m_zip(archive) {}
    zip_t* m_zip;
};

std::optional<LoadedSnapshot> loadThroughPlugin(const PluginHost& host, std::span<const std::uint8_t> bytes,
                                                const std::string& name,
                                                std::span<const std::uint8_t, 0x8000> romImage,
                                                const LoadOptions& options, std::string* error) {
    const std::string extension = extensionOf(name);
    const PluginEntry* plugin = host.loaderFor(extension, options.chosenPlugin);
    if (!plugin) {
        *error = "No plug-in loads '" + name + "'.";
        return std::nullopt;
    }
    LoadedSnapshot loaded;
    loaded.snapshot = std::make_unique<PluginSnapshot>();
    SnapshotRecord& record = loaded.snapshot->record;
    // The preset: the double-pilot request, the ROMs, ROM 1 / RAM 7 / screen 0.
    record.tapePilot = options.doublePilot ? 1 : 0;
    std::copy(romImage.begin(), romImage.begin() + kPageSize, record.memory[kRecordRom0].begin());
    std::copy(romImage.begin() + kPageSize, romImage.end(), record.memory[kRecordRom1].begin());
    record.rom = 1;
    record.ramPage = 7;
    record.screenPage = 0;
    if (plugin->setupCallback && host.progressCallback())
        plugin->setupCallback(host.progressCallback());
    const bool ok = plugin->load(bytes.data(), bytes.size(), extension.c_str(), loaded.snapshot.get(),
                                 options.preview ? 1 : 0);
    PluginTrailer& trailer = loaded.snapshot->trailer;
    // The chunks stay the plug-in's until ReleaseData: copy them first, whatever the result.
    if (trailer.chunks && trailer.chunkSize > 0 && trailer.chunkSize <= kMaxFileSize * 4)
        loaded.chunks.assign(trailer.chunks, trailer.chunks + trailer.chunkSize);
    const bool oversized = trailer.chunks && trailer.chunkSize > kMaxFileSize * 4;
    if (trailer.dataHandle && plugin->release)
        plugin->release(trailer.dataHandle);
    trailer.chunks = nullptr;
    trailer.chunkSize = 0;
    trailer.dataHandle = 0;
    if (!ok) {
        const std::string reason(trailer.error.data());
        *error = reason.empty()
                     ? "The plug-in " + plugin->file.filename().string() + " could not load '" + name + "'."
                     : reason;
        return std::nullopt;
    }
    if (oversized) {
        *error = "The plug-in " + plugin->file.filename().string() + " returned an oversized chunk buffer.";
        return std::nullopt;
    }
    if (!options.preview) {
        if (!validateRecord(record, error))
            return std::nullopt;
        ChunkReader reader(loaded.chunks, ChunkLength::ZeroRunsToEnd);
        while (reader.next()) {
        }
        if (reader.failed()) {
            *error = "The plug-in " + plugin->file.filename().string() +
                     " returned a broken chunk buffer: " + reader.error() + ".";
            return std::nullopt;
        }
    }
    loaded.tapeHandled = record.tapeRunning != 0;
    if (!options.preview && record.pc == 0 && record.sp == 0 && record.af == 0) {
        bool hasTape = false;
        ChunkReader reader(loaded.chunks, ChunkLength::ZeroRunsToEnd);
        while (const auto chunk = reader.next())
            hasTape |= chunk->tag == kChunkTape;
        const auto isZero = [](std::span<const std::uint8_t> bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        };
        loaded.tapeOnly = hasTape && isZero(ramBank(record, 5)) && isZero(ramBank(record, 2));
    }
    return loaded;
}

} // namespace

bool masksClaim(std::string_view masks, std::string_view extension) {
    if (extension.empty())
        return false;
    const std::string wanted = "*" + upper(extension);
    for (const std::string& mask : split(masks, ';'))
        if (upper(mask) == wanted)
            return true;
    return false;
}

// ---- plug-in host ----

PluginLibrary::PluginLibrary(const std::filesystem::path& file)
    : m_handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

PluginLibrary::~PluginLibrary() {
    close();
}

void PluginLibrary::close() {
    if (m_handle != nullptr)
        dlclose(m_handle);
    m_handle = nullptr;
}

void* PluginLibrary::symbol(const char* name) const {
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

void PluginHost::scan(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".so" && it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        PluginLibrary library(file);
        if (!library.isOpen())
            continue;
        // A library that is not a plug-in is closed as `library` goes.
        const auto registerFn = library.function<RegisterLoadSpectrumFn>(kRegisterLoadSpectrumSymbol);
        const auto load = library.function<LoadSpectrumFn>(kLoadSpectrumSymbol);
        const auto save = library.function<SaveSpectrumFn>(kSaveSpectrumSymbol);
        if (!registerFn || (!load && !save))
            continue;
        PluginEntry entry;
        entry.file = file;
        entry.load = load;
        entry.save = save;
        entry.release = library.function<ReleaseDataFn>(kReleaseDataSymbol);
        entry.setupCallback = library.function<SetupCallbackFn>(kSetupCallbackSymbol);
        entry.library = std::move(library);
        std::vector<char> loadMasks(kRegistrationBufferSize, 0), saveMasks(kRegistrationBufferSize, 0),
            descriptions(kRegistrationBufferSize, 0);
        std::vector<std::uint8_t> flags(kRegistrationBufferSize, kRegistrationFlagPreset);
        registerFn(loadMasks.data(), saveMasks.data(), descriptions.data(), flags.data());
        // The texts must end inside their buffers.
        loadMasks.back() = saveMasks.back() = descriptions.back() = 0;
        entry.loadMasks = loadMasks.data();
        entry.saveMasks = saveMasks.data();
        const auto names = split(descriptions.data(), ';');
        entry.description = names.empty() ? file.stem().string() : names[0];
        const auto masks = entry.saveMasks.empty() ? std::vector<std::string>{} : split(entry.saveMasks, ';');
        for (std::size_t i = 0; i < masks.size(); ++i) {
            entry.saveDescriptions.push_back(i + 1 < names.size() ? names[i + 1] : masks[i]);
            entry.saveFlags.push_back(flags[i]);
        }
        m_plugins.push_back(std::move(entry));
    }
}

const PluginEntry* PluginHost::loaderFor(std::string_view extension, int chosen) const {
    if (chosen >= 0 && std::size_t(chosen) < m_plugins.size()) {
        const PluginEntry& p = m_plugins[std::size_t(chosen)];
        if (p.load && masksClaim(p.loadMasks, extension))
            return &p;
    }
    for (const PluginEntry& p : m_plugins)
        if (p.load && masksClaim(p.loadMasks, extension))
            return &p;
    return nullptr;
}

std::string PluginHost::allTypesMask() const {
    std::string mask = "*.QSN";
    for (const PluginEntry& p : m_plugins)
        if (p.load && !p.loadMasks.empty())
            mask += ";" + p.loadMasks;
    return mask;
}

std::vector<FileTypeEntry> PluginHost::openFileTypes() const {
    std::vector<FileTypeEntry> types;
    types.push_back({kQsnDescription, -2});
    types.push_back({"All supported file types (" + allTypesMask() + ")", -1});
    for (std::size_t i = 0; i < m_plugins.size(); ++i)
        if (m_plugins[i].load)
            types.push_back({m_plugins[i].description + " (" + m_plugins[i].loadMasks + ")", int(i)});
    return types;
}

std::string PluginHost::saveFilter(bool is128) const {
    std::string filter = kQsnSaveFilter;
    for (const PluginEntry& p : m_plugins) {
        if (!p.save || p.saveMasks.empty())
            continue;
        const auto masks = split(p.saveMasks, ';');
        for (std::size_t i = 0; i < masks.size(); ++i)
            if (!is128 || p.saveFlags[i])
                filter += "|" + p.saveDescriptions[i] + "|" + masks[i];
    }
    return filter;
}

bool PluginHost::save(const std::filesystem::path& path, PluginSnapshot& snapshot, std::string* error) const {
    const std::string extension = extensionOf(path);
    bool tried = false;
    for (const PluginEntry& p : m_plugins) {
        if (!p.save || !masksClaim(p.saveMasks, extension))
            continue;
        tried = true;
        if (p.setupCallback && m_progress)
            p.setupCallback(m_progress);
        snapshot.trailer.error[0] = 0;
        if (p.save(path.c_str(), &snapshot))
            return true;
        *error = snapshot.trailer.error[0] ? std::string(snapshot.trailer.error.data())
                                           : "The plug-in " + p.file.filename().string() +
                                                 " could not save '" + path.string() + "'.";
    }
    if (!tried)
        *error = "No plug-in saves '" + path.string() + "'.";
    return false;
}

// ---- extras kept for their owners ----

std::optional<std::vector<std::uint8_t>> SnapshotExtras::chunkToSave(const ChunkTag& tag) const {
    const auto it = m_kept.find(tag);
    if (it == m_kept.end())
        return std::nullopt;
    return it->second;
}

bool SnapshotExtras::checkChunks(const LoadedSnapshot&, std::string*) const {
    return true;
}

void SnapshotExtras::clearTape() {
    for (const ChunkTag& tag : {kChunkTape, kChunkTapeCalls, kChunkTapeLoops, kChunkTapeMarks})
        m_kept.erase(tag);
    m_tapeFields.fill(0);
}

bool SnapshotExtras::insertTape(const LoadedSnapshot&, std::string* error) {
    *error = "there is no tape deck";
    return false;
}

void SnapshotExtras::restoreChunk(const ChunkTag& tag, std::span<const std::uint8_t> payload) {
    auto& kept = m_kept[tag];
    // Several "TAPE" chunks append to one tape.
    if (tag != kChunkTape)
        kept.clear();
    kept.insert(kept.end(), payload.begin(), payload.end());
}

void SnapshotExtras::fillTapeFields(SnapshotRecord& record, bool) const {
    if (m_kept.count(kChunkTape))
        std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + kTapeFieldsOffset, m_tapeFields.data(),
                    m_tapeFields.size());
}

void SnapshotExtras::restoreTapeFields(const SnapshotRecord& record, bool) {
    std::memcpy(m_tapeFields.data(), reinterpret_cast<const std::uint8_t*>(&record) + kTapeFieldsOffset,
                m_tapeFields.size());
}

// ---- the own format ----

std::optional<LoadedSnapshot> readQsn(std::span<const std::uint8_t> file, bool preview, std::string* error) {
    if (file.size() < kSnapshotRecordSize) {
        *error = "The snapshot is " + std::to_string(file.size()) + " bytes; its record alone takes " +
                 std::to_string(kSnapshotRecordSize) + ".";
        return std::nullopt;
    }
    if (std::memcmp(file.data(), kSnapshotMagic.data(), 4) != 0) {
        *error = "The snapshot does not start with \"Quil\".";
        return std::nullopt;
    }
    LoadedSnapshot loaded;
    loaded.ownFormat = true;
    loaded.snapshot = std::make_unique<PluginSnapshot>();
    SnapshotRecord& record = loaded.snapshot->record;
    std::memcpy(&record, file.data(), kSnapshotRecordSize);
    record.dataHandle = 0;
    record.chunkBuffer = 0;
    record.chunkSize = 0;
    if (preview)
        return loaded;
    if (!validateRecord(record, error))
        return std::nullopt;
    const auto chunks = file.subspan(kSnapshotRecordSize);
    ChunkReader reader(chunks, ChunkLength::ZeroIsEmpty);
    while (const auto chunk = reader.next()) {
        // A chunk of a later version is passed over: its tag is text all the same. Any other tag
        // is damage.
        if (!std::all_of(chunk->tag.begin(), chunk->tag.end(),
                         [](char c) { return c >= 0x20 && c <= 0x7E; })) {
            *error = "The snapshot holds a damaged chunk tag at byte " +
                     std::to_string(kSnapshotRecordSize + std::size_t(chunk->payload.data() - chunks.data()) -
                                    kChunkHeaderSize) +
                     ".";
            return std::nullopt;
        }
        const std::size_t size = chunk->payload.size();
        if ((chunk->tag == kChunkColours && size != kPaletteBytes) ||
            (chunk->tag == kChunkFastLdir && size != 1) || (chunk->tag == kChunkJoystick && size != 5) ||
            ((chunk->tag == kChunkTapeCalls || chunk->tag == kChunkTapeLoops ||
              chunk->tag == kChunkTapeMarks) &&
             size % 4 != 0)) {
            *error = "The snapshot's chunk '" + chunkTagText(chunk->tag) + "' has a wrong length (" +
                     std::to_string(size) + ").";
            return std::nullopt;
        }
    }
    if (reader.failed()) {
        *error = "The snapshot is cut off: " + reader.error() + ".";
        return std::nullopt;
    }
    loaded.chunks.assign(chunks.begin(), chunks.end());
    return loaded;
}

std::vector<std::uint8_t> writeQsn(const SnapshotRecord& source, const SnapshotExtras& extras,
                                   const std::array<std::uint16_t, 16>& palette, bool fastBlock) {
    std::vector<std::uint8_t> chunks;
    const auto tape = extras.chunkToSave(kChunkTape);
    const bool withTape = tape && !tape->empty();
    if (withTape)
        appendChunk(chunks, kChunkTape, *tape);
    for (const ChunkTag& tag : {kChunkTapeCalls, kChunkTapeLoops, kChunkTapeMarks, kChunkPokes, kChunkKeys})
        if (const auto payload = extras.chunkToSave(tag);
            payload && !payload->empty() && (withTape || tag == kChunkPokes || tag == kChunkKeys))
            appendChunk(chunks, tag, *payload);
    appendChunk(chunks, kChunkColours, paletteBytes(palette));
    const std::uint8_t ldir = fastBlock ? 1 : 0;
    appendChunk(chunks, kChunkFastLdir, std::span(&ldir, 1));
    if (const auto joystick = extras.chunkToSave(kChunkJoystick); joystick && joystick->size() == 5)
        appendChunk(chunks, kChunkJoystick, *joystick);

    SnapshotRecord record = source;
    std::memcpy(record.magic.data(), kSnapshotMagic.data(), 4);
    record.dataHandle = 0;
    record.chunkBuffer = withTape ? std::uint32_t(kSnapshotRecordSize) : 0u;
    record.chunkSize = withTape ? std::uint32_t(tape->size()) : 0u;
    if (withTape)
        extras.fillTapeFields(record, true);
    else
        std::memset(reinterpret_cast<std::uint8_t*>(&record) + kTapeFieldsOffset, 0,
                    kSnapshotRecordSize - kTapeFieldsOffset);
    std::vector<std::uint8_t> file(kSnapshotRecordSize);
    std::memcpy(file.data(), &record, kSnapshotRecordSize);
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

bool validateRecord(const SnapshotRecord& r, std::string* error) {
    struct Check {
        const char* field;
        unsigned value, max;
    };
    const Check checks[] = {
        {"interrupt mode", r.im, 2},
        {"ROM selection", r.rom, 1},
        {"RAM page", r.ramPage, 7},
        {"screen page", r.screenPage, 1},
        {"border colour", r.border, 7},
        {"FLASH phase", r.flashPhase, 1},
        {"FLASH counter", r.flashCounter, 15},
        {"frame position", std::uint32_t(r.frameTState), 70111},
    };
    for (const Check& c : checks) {
        if (c.value > c.max) {
            *error = "The snapshot's " + std::string(c.field) + " is " + std::to_string(c.value) +
                     "; at most " + std::to_string(c.max) + " is possible.";
            return false;
        }
    }
    return true;
}

// ---- the record and the machine ----

void fillRecord(Spectrum& s, SnapshotRecord& record) {
    record = SnapshotRecord{};
    std::memcpy(record.magic.data(), kSnapshotMagic.data(), 4);
    BankedMemory& memory = s.memory();
    if (memory.isPaged()) {
        for (int block : {kBlockRom0, kBlockRom1})
            for (int i = 0; i < kBlockCells; ++i)
                record.memory[std::size_t(block)][std::size_t(i)] = memory.blockCells(block)[i].value;
        for (int bank = 0; bank < 8; ++bank)
            for (int i = 0; i < kBlockCells; ++i)
                ramBank(record, bank)[std::size_t(i)] = memory.blockCells(ramBlock(bank))[i].value;
    } else {
        for (int i = 0; i < kBlockCells; ++i) {
            record.memory[kRecordRom1][std::size_t(i)] = memory.blockCells(kBlockRom1)[i].value;
            ramBank(record, 5)[std::size_t(i)] = memory.blockCells(ramBlock(5))[i].value;
            ramBank(record, 2)[std::size_t(i)] = memory.blockCells(ramBlock(2))[i].value;
            ramBank(record, 7)[std::size_t(i)] = memory.blockCells(ramBlock(7))[i].value;
        }
    }
    record.is48k = s.is48k() ? 1 : 0;
    const Z80Machine& m = s.machine();
    const Z80Registers r = m.registers();
    record.af = r.af;
    record.bc = r.bc;
    record.de = r.de;
    record.hl = r.hl;
    record.ix = r.ix;
    record.iy = r.iy;
    record.af2 = r.af2;
    record.bc2 = r.bc2;
    record.de2 = r.de2;
    record.hl2 = r.hl2;
    record.pc = r.pc;
    record.sp = r.sp;
    record.i = r.i;
    record.r = r.r;
    record.memptrHigh = std::uint8_t(r.memptr >> 8);
    record.iff1 = r.iff1;
    record.iff2 = r.iff2;
    record.intLine = m.intLine() ? 1 : 0;
    record.im = r.im;
    record.frameTState = std::uint32_t(std::clamp(s.video().framePosition(m), 0, kFrameTStates - 1));
    record.rom = std::uint8_t(memory.rom());
    record.ramPage = std::uint8_t(memory.ramBank());
    record.screenPage = std::uint8_t(memory.screen());
    record.border = s.ports().border;
    record.speaker = s.ports().speaker;
    record.intBlocked = m.interruptBlocked() ? 1 : 0;
    record.flashPhase = s.video().flashPhase();
    record.flashCounter = std::uint8_t(s.video().flashCounter());
    record.aySelected = s.ports().ayRegister;
    std::copy(s.ports().ay.begin(), s.ports().ay.end(), record.ayRegs.begin());
}

void forEachSnapshotChunk(const LoadedSnapshot& loaded,
                          const std::function<void(const ChunkTag&, std::span<const std::uint8_t>)>& fn) {
    if (!loaded.ownFormat && (loaded.chunks.empty() || loaded.tapeHandled))
        return;
    ChunkReader reader(loaded.chunks,
                       loaded.ownFormat ? ChunkLength::ZeroIsEmpty : ChunkLength::ZeroRunsToEnd);
    while (const auto chunk = reader.next()) {
        const bool ownOnly = chunk->tag == kChunkColours || chunk->tag == kChunkFastLdir;
        if (!ownOnly || loaded.ownFormat)
            fn(chunk->tag, chunk->payload);
    }
}

bool applySnapshot(Spectrum& s, const LoadedSnapshot& loaded, SnapshotExtras& extras, std::string* error) {
    if (!extras.checkChunks(loaded, error))
        return false;
    const SnapshotRecord& record = loaded.snapshot->record;
    const bool is48 = record.is48k || s.rom().is16k;
    s.switchModel(is48);
    BankedMemory& memory = s.memory();
    if (memory.isPaged()) {
        for (int block : {kBlockRom0, kBlockRom1})
            BankedMemory::copyToCells(record.memory[std::size_t(block)].data(), memory.blockCells(block), 0,
                                      kBlockCells);
        for (int bank = 0; bank < 8; ++bank)
            BankedMemory::copyToCells(ramBank(record, bank).data(), memory.blockCells(ramBlock(bank)), 0,
                                      kBlockCells);
    } else {
        BankedMemory::copyToCells(record.memory[kRecordRom1].data(), memory.blockCells(kBlockRom1), 0,
                                  kBlockCells);
        BankedMemory::copyToCells(ramBank(record, 5).data(), memory.blockCells(ramBlock(5)), 0, kBlockCells);
        BankedMemory::copyToCells(ramBank(record, 2).data(), memory.blockCells(ramBlock(2)), 0, kBlockCells);
        BankedMemory::copyToCells(ramBank(record, record.ramPage).data(), memory.blockCells(ramBlock(7)), 0,
                                  kBlockCells);
    }
    memory.setRamBank(record.ramPage & 7);
    memory.setRom(record.rom & 1);
    memory.setScreen(record.screenPage & 1);

    Z80Machine& m = s.machine();
    Z80Registers r;
    r.af = record.af;
    r.bc = record.bc;
    r.de = record.de;
    r.hl = record.hl;
    r.ix = record.ix;
    r.iy = record.iy;
    r.af2 = record.af2;
    r.bc2 = record.bc2;
    r.de2 = record.de2;
    r.hl2 = record.hl2;
    r.pc = record.pc;
    r.sp = record.sp;
    r.i = record.i;
    r.r = record.r;
    r.memptr = std::uint16_t(record.memptrHigh << 8);
    r.iff1 = record.iff1 ? 1 : 0;
    r.iff2 = record.iff2 ? 1 : 0;
    r.im = record.im;
    m.setRegisters(r);
    const int position = int(std::uint32_t(record.frameTState));
    s.video().setFramePosition(m, position);
    // INT is active in the frame's first T-states. The own format says whether it still was; for
    // the others the position decides. An active line is examined before the first instruction, so
    // a state saved between the interrupt's event and its acceptance keeps its interrupt.
    const bool intActive = loaded.ownFormat ? record.intLine != 0 : position < kIntTStates;
    m.setIntLine(intActive);
    m.setInterruptPending(intActive);
    m.setInterruptBlocked(record.intBlocked != 0);
    s.video().setFlash(record.flashPhase, record.flashCounter);

    Peripherals& ports = s.ports();
    ports.border = record.border & 7;
    ports.speaker = record.speaker & 1;
    ports.ayRegister = record.aySelected;
    std::copy(record.ayRegs.begin(), record.ayRegs.end(), ports.ay.begin());
    s.reloadSound();

    // The chunks: the own format's, or a plug-in's unless it dealt with the tape itself.
    if (loaded.ownFormat || (!loaded.chunks.empty() && !loaded.tapeHandled)) {
        extras.clearTape();
        forEachSnapshotChunk(loaded, [&](const ChunkTag& tag, std::span<const std::uint8_t> payload) {
            if (tag == kChunkColours) {
                if (const auto palette = paletteFromBytes(payload))
                    s.video().setPalette(*palette);
            } else if (tag == kChunkFastLdir) {
                s.setFastBlockSetting(payload[0] != 0);
            } else {
                extras.restoreChunk(tag, payload);
            }
        });
        extras.restoreTapeFields(record, loaded.ownFormat);
    }
    if (!loaded.archivePokes.empty())
        extras.restoreChunk(kChunkPokes,
                            std::span(reinterpret_cast<const std::uint8_t*>(loaded.archivePokes.data()),
                                      loaded.archivePokes.size()));
    return true;
}

// ---- files ----

namespace {

// A member of an open archive: the named one, or the first loadable one; with the archive's .pok
// member named like the archive.
std::optional<LoadedSnapshot> loadFromArchive(const PluginHost& host, const ZipArchive& archive,
                                              const std::string& name,
                                              std::span<const std::uint8_t, 0x8000> romImage,
                                              const LoadOptions& options, std::string* error) {
    const auto members = archive.members();
    std::string member = options.member;
    if (member.empty()) {
        for (const std::string& candidate : members) {
            const std::string ext = extensionOf(candidate);
            if (isQsn(ext) || host.loaderFor(ext, options.chosenPlugin)) {
                member = candidate;
                break;
            }
        }
        if (member.empty()) {
            *error = "'" + name + "' holds no file that can be loaded.";
            return std::nullopt;
        }
    } else if (std::find(members.begin(), members.end(), member) == members.end()) {
        *error = "'" + name + "' has no member '" + member + "'.";
        return std::nullopt;
    }
    if (isZip(extensionOf(member))) {
        *error = "'" + member + "' in '" + name + "' is an archive itself.";
        return std::nullopt;
    }
    const auto data = archive.read(member, error);
    if (!data)
        return std::nullopt;
    LoadOptions inner = options;
    inner.member.clear();
    auto loaded = loadSnapshotBytes(host, *data, member, romImage, inner, error);
    if (!loaded)
        return std::nullopt;
    // Pokes for the program: a .pok member with the archive's own name.
    const std::string pokName = upper(std::filesystem::path(name).stem().string() + ".POK");
    for (const std::string& candidate : members) {
        if (upper(std::filesystem::path(candidate).filename().string()) == pokName) {
            std::string ignored;
            if (const auto pok = archive.read(candidate, &ignored))
                loaded->archivePokes.assign(pok->begin(), pok->end());
            break;
        }
    }
    return loaded;
}

} // namespace

std::optional<LoadedSnapshot> loadSnapshotBytes(const PluginHost& host, std::span<const std::uint8_t> bytes,
                                                const std::string& name,
                                                std::span<const std::uint8_t, 0x8000> romImage,
                                                const LoadOptions& options, std::string* error) {
    const std::string extension = extensionOf(name);
    if (isQsn(extension))
        return readQsn(bytes, options.preview, error);
    if (!isZip(extension))
        return loadThroughPlugin(host, bytes, name, romImage, options, error);
    const auto archive = ZipArchive::open(bytes, name, error);
    if (!archive)
        return std::nullopt;
    return loadFromArchive(host, *archive, name, romImage, options, error);
}

std::optional<LoadedSnapshot> loadSnapshotFile(const PluginHost& host, const std::filesystem::path& path,
                                               std::span<const std::uint8_t, 0x8000> romImage,
                                               const LoadOptions& options, std::string* error) {
    if (isZip(extensionOf(path))) {
        const auto archive = ZipArchive::openFile(path, error);
        if (!archive)
            return std::nullopt;
        return loadFromArchive(host, *archive, path.filename().string(), romImage, options, error);
    }
    const auto bytes = readWholeFile(path, error);
    if (!bytes)
        return std::nullopt;
    return loadSnapshotBytes(host, *bytes, path.filename().string(), romImage, options, error);
}

std::optional<OpenedFile> openIntoMachine(Spectrum& spectrum, const PluginHost& host, SnapshotExtras& extras,
                                          const std::filesystem::path& path, const LoadOptions& options,
                                          std::string* error) {
    auto loaded = loadSnapshotFile(host, path, spectrum.rom().bytes, options, error);
    if (!loaded)
        return std::nullopt;
    OpenedFile opened;
    opened.tapeOnly = loaded->tapeOnly;
    if (loaded->tapeOnly) {
        if (!extras.insertTape(*loaded, error))
            return std::nullopt;
        opened.pokesBrought = !loaded->archivePokes.empty();
        opened.tapePokes = std::move(loaded->archivePokes);
        return opened;
    }
    opened.ownFormat = loaded->ownFormat;
    opened.pokesBrought = !loaded->archivePokes.empty();
    forEachSnapshotChunk(*loaded, [&](const ChunkTag& tag, std::span<const std::uint8_t> payload) {
        if (tag == kChunkPokes && !payload.empty() && payload.size() <= kMaxPokesFileSize)
            opened.pokesBrought = true;
    });
    if (!applySnapshot(spectrum, *loaded, extras, error))
        return std::nullopt;
    spectrum.machine().resetNotification(false, !opened.ownFormat);
    return opened;
}

std::optional<std::vector<std::string>> zipMembers(const std::filesystem::path& path, std::string* error) {
    const auto archive = ZipArchive::openFile(path, error);
    if (!archive)
        return std::nullopt;
    return archive->members();
}

std::optional<std::vector<std::uint8_t>> zipMember(const std::filesystem::path& path, const std::string& member,
                                                   std::string* error) {
    const auto archive = ZipArchive::openFile(path, error);
    if (!archive)
        return std::nullopt;
    return archive->read(member, error);
}

ScreenPreview snapshotScreen(const SnapshotRecord& record) {
    ScreenPreview preview;
    const auto& page = record.memory[std::size_t(recordRamPage(record.screenPage == 1 ? 7 : 5))];
    std::copy_n(page.begin(), kScreenBytes, preview.screen.begin());
    preview.flashInverted = record.flashPhase != 0;
    return preview;
}

std::optional<ScreenPreview> previewFile(const PluginHost& host, const std::filesystem::path& path,
                                         const std::string& member, std::span<const std::uint8_t, 0x8000> romImage,
                                         int chosenPlugin, std::string* error) {
    if (isZip(extensionOf(path.string()))) {
        const auto members = zipMembers(path, error);
        if (!members)
            return std::nullopt;
        // Member names may use either slash; only the file part counts, case ignored.
        const auto filePart = [](std::string name) {
            std::replace(name.begin(), name.end(), '\\', '/');
            return upper(std::filesystem::path(name).filename().string());
        };
        const std::string base = member.empty() ? path.stem().string() : std::filesystem::path(filePart(member)).stem().string();
        const std::string wanted = upper(base + ".scr");
        for (const std::string& candidate : *members) {
            if (filePart(candidate) != wanted)
                continue;
            const auto bytes = zipMember(path, candidate, error);
            if (!bytes)
                return std::nullopt;
            ScreenPreview preview;
            std::copy_n(bytes->begin(), std::min(bytes->size(), kScreenBytes), preview.screen.begin());
            return preview;
        }
    }
    LoadOptions options;
    options.preview = true;
    options.chosenPlugin = chosenPlugin;
    options.member = member;
    const auto loaded = loadSnapshotFile(host, path, romImage, options, error);
    if (!loaded || loaded->tapeOnly) {
        if (loaded)
            *error = "A tape has no screen to show.";
        return std::nullopt;
    }
    return snapshotScreen(loaded->snapshot->record);
}

std::vector<std::uint32_t> screenPixels(const ScreenPreview& preview, const std::array<std::uint16_t, 16>& palette) {
    std::vector<std::uint32_t> pixels(256 * 192);
    for (int y = 0; y < 192; ++y) {
        const std::size_t line = screenLineOffset(y);
        for (int column = 0; column < 32; ++column) {
            const std::uint8_t attribute = preview.screen[attributeLineOffset(y) + std::size_t(column)];
            const int bright = attribute & 0x40 ? 8 : 0;
            std::uint32_t ink = rgb32(palette[std::size_t((attribute & 7) | bright)]);
            std::uint32_t paper = rgb32(palette[std::size_t((attribute >> 3 & 7) | bright)]);
            if ((attribute & 0x80) && preview.flashInverted)
                std::swap(ink, paper);
            const std::uint8_t bits = preview.screen[line + std::size_t(column)];
            for (int bit = 0; bit < 8; ++bit)
                pixels[std::size_t(y * 256 + column * 8 + bit)] = (bits << bit & 0x80) ? ink : paper;
        }
    }
    return pixels;
}

bool saveSnapshotFile(Spectrum& spectrum, const PluginHost& host, const SnapshotExtras& extras,
                      const std::filesystem::path& path, std::string* error) {
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(spectrum, snapshot->record);
    if (isQsn(extensionOf(path))) {
        const auto file =
            writeQsn(snapshot->record, extras, spectrum.video().palette(), spectrum.fastBlockSetting());
        return writeWholeFile(path, file, error);
    }
    const auto tape = extras.chunkToSave(kChunkTape);
    std::vector<std::uint8_t> chunks;
    if (tape && !tape->empty()) {
        appendChunk(chunks, kChunkTape, *tape);
        extras.fillTapeFields(snapshot->record, false);
        snapshot->trailer.chunks = chunks.data();
        snapshot->trailer.chunkSize = chunks.size();
    }
    return host.save(path, *snapshot, error);
}

} // namespace quillon
