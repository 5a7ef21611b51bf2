// PluginUnit: the snapshot record, the chunk stream and the C interface between the program and its
// snapshot plug-ins, plus the helpers both plug-ins share.
//
// The host (quillon_core) includes this header for the contract alone; it needs nothing but the C++20
// standard library. The out-of-line helpers at the end (export bodies, files, registration texts)
// live in PluginUnit.cpp, target quillon_plugin_common, which the host may link as well.
//
// Plug-ins are shared libraries (*.so) in the program's directory. The host dlopens each and looks up
// the five exports below with dlsym; a library is a plug-in when it exports RegisterLoadSpectrum and
// at least one of LoadSpectrum and SaveSpectrum.
//
// How the host calls a plug-in
//
//   Registration (once):
//     char loadMasks[1024], saveMasks[1024], descriptions[1024]; std::uint8_t flags[1024];
//     loadMasks[0] = saveMasks[0] = descriptions[0] = 0; flags filled with kRegistrationFlagPreset;
//     RegisterLoadSpectrum(loadMasks, saveMasks, descriptions, flags);
//   loadMasks/saveMasks: masks separated by ';' ("*.Z80"); descriptions: the load format's name,
//   then one name per save mask, separated by ';'; flags: one byte per save mask, 0 = the format
//   cannot hold a 128K state.
//
//   Load:
//     auto snap = std::make_unique<PluginSnapshot>();   // on the heap: record zeroed, trailer set
//     (preset the record: double-pilot field, ROMs, ROM 1 / RAM 7 / screen 0)
//     if (SetupCallback) SetupCallback(progress);
//     bool ok = LoadSpectrum(file.data(), file.size(), ".z80", snap.get(), preview);
//   On false the record is unchanged and snap->trailer.error may say why. On true, when
//   snap->trailer.chunks is not null the host copies what it needs from the chunk stream
//   (chunkSize bytes, read with ChunkLength::ZeroRunsToEnd), and then, when snap->trailer.dataHandle is
//   not 0, calls ReleaseData(snap->trailer.dataHandle). The buffer stays valid until then.
//
//   Save:
//     (fill snap->record from the machine; for a tape, build a "TAPE" chunk stream in a host
//      buffer and point snap->trailer.chunks/chunkSize at it, else leave them null/0)
//     bool ok = SaveSpectrum(path.c_str(), snap.get());
//   The plug-in writes the whole file itself and returns false when it could not be written; it
//   changes nothing in the snapshot but trailer.error.
//
// The 64-bit extension
//
//   The record's chunk-buffer (0x28045) and data-handle (0x28041) fields are 4 bytes wide, too
//   narrow for a native pointer. The record keeps its exact bytes (they are the .qsn file format),
//   and in-process the pointer, size and handle travel in PluginTrailer, which follows the record in
//   PluginSnapshot. Every snapshot pointer that crosses the interface points to a whole
//   PluginSnapshot; the host constructs it (its default member initialisers set the trailer's magic
//   and size) and a plug-in refuses a call whose trailer does not carry them. In-process the three
//   4-byte fields 0x28041, 0x28045 and 0x28049 are not used: plug-ins write 0 into them after a
//   load and ignore them on a save; only .qsn files give them a meaning.
#pragma once

#include "pluginapi/OutputFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// ---------------------------------------------------------------------------------------------------
// The snapshot record
// ---------------------------------------------------------------------------------------------------

inline constexpr std::size_t kSnapshotRecordSize = 0x28063;
inline constexpr std::size_t kPageSize = 0x4000;
inline constexpr int kRecordPageCount = 10;
// Bitmap and attributes of one screen: what a preview fills.
inline constexpr std::size_t kScreenBytes = 6912;
inline constexpr std::array<char, 4> kSnapshotMagic{'Q', 'u', 'i', 'l'};

// Memory pages of the record: ROM 0, ROM 1, then RAM 0 to RAM 7.
inline constexpr int kRecordRom0 = 0;
inline constexpr int kRecordRom1 = 1;
constexpr int recordRamPage(int bank) {
    return 2 + bank;
}

// A little-endian unsigned number kept as bytes. Alignment 1 lets the record lay its fields out
// back to back without packing; assigning and converting to T read and write the bytes.
template <class T> struct LittleEndian {
    std::array<std::uint8_t, sizeof(T)> bytes;

    constexpr operator T() const {
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<T>(value << 8 | bytes[i]);
        return value;
    }
    constexpr LittleEndian& operator=(T value) {
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(value);
            value = static_cast<T>(value >> 8);
        }
        return *this;
    }
};
using Le16 = LittleEndian<std::uint16_t>;
using Le32 = LittleEndian<std::uint32_t>;
static_assert(sizeof(Le16) == 2 && alignof(Le16) == 1 && sizeof(Le32) == 4 && alignof(Le32) == 1);

// One whole machine state, 0x28063 bytes, little-endian, no gaps: every field is made of bytes, so
// the layout needs no packing and every field can be read, written and referenced in place.
struct SnapshotRecord {
    std::array<char, 4> magic; // "Quil", written by the .qsn saver; plug-ins neither write nor check it
    std::array<std::array<std::uint8_t, kPageSize>, kRecordPageCount> memory; // ROM 0, ROM 1, RAM 0-7
    std::uint8_t is48k; // 1 = a 48K machine (or a 128K machine locked in 48K mode), 0 = 128K
    Le16 af;            // F low, A high
    Le16 bc;
    Le16 de;
    Le16 hl;
    Le16 ix;
    Le16 iy;
    Le16 af2; // F' low, A' high
    Le16 bc2;
    Le16 de2;
    Le16 hl2;
    Le16 pc;
    Le16 sp;
    std::uint8_t i;
    std::uint8_t r;          // all 8 bits
    std::uint8_t memptrHigh; // high byte of MEMPTR, seen in the undocumented flags of BIT n,(HL)
    std::uint8_t iff1;
    std::uint8_t iff2;
    std::uint8_t intLine; // the INT line is active
    std::uint8_t im;      // 0, 1, 2
    Le32 frameTState;
    std::uint8_t rom;          // ROM at 0x0000: 0 or 1 (port 0x7FFD bit 4)
    std::uint8_t ramPage;      // RAM bank at 0xC000: 0-7 (port 0x7FFD bits 0-2)
    std::uint8_t screenPage;   // 0 = RAM 5, 1 = RAM 7 (port 0x7FFD bit 3)
    std::uint8_t border;       // 0-7
    std::uint8_t speaker;      // last EAR/speaker bit written to port 0xFE
    std::uint8_t intBlocked;   // interrupts blocked for one instruction (after EI)
    std::uint8_t flashPhase;   // 0 or 1
    std::uint8_t flashCounter; // 0-15
    std::uint8_t aySelected;   // the AY-3-8912's selected register
    std::array<std::uint8_t, 16> ayRegs;
    Le32 dataHandle;  // .qsn: 0; in-process unused (see PluginTrailer)
    Le32 chunkBuffer; // .qsn: 0x28063 when chunks follow; in-process unused
    Le32 chunkSize;   // .qsn: the tape stream size; in-process unused
    Le32 tapePosition;
    Le32 tapePulseLength;
    Le32 tapePulseLeft;
    Le32 tapeBitIndex;
    std::uint8_t tapeByte;
    // Pilot pulses still to come; on entry to a plug-in load: 1 = the user wants doubled pilot tones.
    Le32 tapePilot;
    std::uint8_t tapeRunning;
};

// clang-format off
static_assert(sizeof(SnapshotRecord) == kSnapshotRecordSize);
static_assert(alignof(SnapshotRecord) == 1);
static_assert(offsetof(SnapshotRecord, magic)           == 0x00000);
static_assert(offsetof(SnapshotRecord, memory)          == 0x00004);
static_assert(offsetof(SnapshotRecord, is48k)           == 0x28004);
static_assert(offsetof(SnapshotRecord, af)              == 0x28005);
static_assert(offsetof(SnapshotRecord, bc)              == 0x28007);
static_assert(offsetof(SnapshotRecord, de)              == 0x28009);
static_assert(offsetof(SnapshotRecord, hl)              == 0x2800B);
static_assert(offsetof(SnapshotRecord, ix)              == 0x2800D);
static_assert(offsetof(SnapshotRecord, iy)              == 0x2800F);
static_assert(offsetof(SnapshotRecord, af2)             == 0x28011);
static_assert(offsetof(SnapshotRecord, bc2)             == 0x28013);
static_assert(offsetof(SnapshotRecord, de2)             == 0x28015);
static_assert(offsetof(SnapshotRecord, hl2)             == 0x28017);
static_assert(offsetof(SnapshotRecord, pc)              == 0x28019);
static_assert(offsetof(SnapshotRecord, sp)              == 0x2801B);
static_assert(offsetof(SnapshotRecord, i)               == 0x2801D);
static_assert(offsetof(SnapshotRecord, r)               == 0x2801E);
static_assert(offsetof(SnapshotRecord, memptrHigh)      == 0x2801F);
static_assert(offsetof(SnapshotRecord, iff1)            == 0x28020);
static_assert(offsetof(SnapshotRecord, iff2)            == 0x28021);
static_assert(offsetof(SnapshotRecord, intLine)         == 0x28022);
static_assert(offsetof(SnapshotRecord, im)              == 0x28023);
static_assert(offsetof(SnapshotRecord, frameTState)     == 0x28024);
static_assert(offsetof(SnapshotRecord, rom)             == 0x28028);
static_assert(offsetof(SnapshotRecord, ramPage)         == 0x28029);
static_assert(offsetof(SnapshotRecord, screenPage)      == 0x2802A);
static_assert(offsetof(SnapshotRecord, border)          == 0x2802B);
static_assert(offsetof(SnapshotRecord, speaker)         == 0x2802C);
static_assert(offsetof(SnapshotRecord, intBlocked)      == 0x2802D);
static_assert(offsetof(SnapshotRecord, flashPhase)      == 0x2802E);
static_assert(offsetof(SnapshotRecord, flashCounter)    == 0x2802F);
static_assert(offsetof(SnapshotRecord, aySelected)      == 0x28030);
static_assert(offsetof(SnapshotRecord, ayRegs)          == 0x28031);
static_assert(offsetof(SnapshotRecord, dataHandle)      == 0x28041);
static_assert(offsetof(SnapshotRecord, chunkBuffer)     == 0x28045);
static_assert(offsetof(SnapshotRecord, chunkSize)       == 0x28049);
static_assert(offsetof(SnapshotRecord, tapePosition)    == 0x2804D);
static_assert(offsetof(SnapshotRecord, tapePulseLength) == 0x28051);
static_assert(offsetof(SnapshotRecord, tapePulseLeft)   == 0x28055);
static_assert(offsetof(SnapshotRecord, tapeBitIndex)    == 0x28059);
static_assert(offsetof(SnapshotRecord, tapeByte)        == 0x2805D);
static_assert(offsetof(SnapshotRecord, tapePilot)       == 0x2805E);
static_assert(offsetof(SnapshotRecord, tapeRunning)     == 0x28062);
// clang-format on

inline std::span<std::uint8_t, kPageSize> ramBank(SnapshotRecord& record, int bank) {
    return record.memory[static_cast<std::size_t>(recordRamPage(bank & 7))];
}
inline std::span<const std::uint8_t, kPageSize> ramBank(const SnapshotRecord& record, int bank) {
    return record.memory[static_cast<std::size_t>(recordRamPage(bank & 7))];
}

// ---------------------------------------------------------------------------------------------------
// The in-process extension: what the record's 4-byte fields cannot carry on a 64-bit host
// ---------------------------------------------------------------------------------------------------

inline constexpr std::uint32_t kPluginTrailerMagic = 0x34365851; // "QX64" in file order
inline constexpr std::size_t kPluginErrorSize = 224;

struct PluginTrailer {
    std::uint32_t magic = kPluginTrailerMagic;
    std::uint32_t size = 256; // sizeof(PluginTrailer): a later, longer trailer keeps this prefix
    // Load: the plug-in's chunk stream, or null (stays the plug-in's until ReleaseData).
    // Save: the host's chunk stream ("TAPE" with the tape), or null (stays the host's).
    const std::uint8_t* chunks = nullptr;
    std::uint64_t chunkSize = 0;
    // Load: the value the host passes to ReleaseData once it has copied the chunks; 0 = none.
    std::uintptr_t dataHandle = 0;
    // A failing call may leave a zero-terminated reason here ("Z80 page 3 is cut off ..."); the
    // host may show it. Empty after a successful call.
    std::array<char, kPluginErrorSize> error{};
};
static_assert(sizeof(PluginTrailer) == 256);
static_assert(offsetof(PluginTrailer, chunks) == 8);
static_assert(offsetof(PluginTrailer, chunkSize) == 16);
static_assert(offsetof(PluginTrailer, dataHandle) == 24);
static_assert(offsetof(PluginTrailer, error) == 32);

// What every snapshot pointer of the interface points to: the record, then the trailer.
struct PluginSnapshot {
    SnapshotRecord record{};
    PluginTrailer trailer{};
};
static_assert(offsetof(PluginSnapshot, record) == 0);
static_assert(offsetof(PluginSnapshot, trailer) == 0x28068);
static_assert(sizeof(PluginSnapshot) == 0x28168);

inline bool hasValidTrailer(const PluginSnapshot& snapshot) {
    return snapshot.trailer.magic == kPluginTrailerMagic && snapshot.trailer.size >= sizeof(PluginTrailer);
}

// Copies text into the trailer's error, cut to fit and zero-terminated.
inline void setPluginError(PluginSnapshot& snapshot, std::string_view text) {
    auto& error = snapshot.trailer.error;
    const std::size_t n = text.size() < error.size() - 1 ? text.size() : error.size() - 1;
    if (n > 0)
        std::memcpy(error.data(), text.data(), n);
    error[n] = '\0';
}

// ---------------------------------------------------------------------------------------------------
// The chunk stream: chunks of a 4-byte ASCII tag, a 32-bit little-endian payload length, the payload
// ---------------------------------------------------------------------------------------------------

using ChunkTag = std::array<char, 4>;
// clang-format off
inline constexpr ChunkTag kChunkTape{'T', 'A', 'P', 'E'}; // the tape stream
inline constexpr ChunkTag kChunkTapeCalls{'T', 'A', 'P', 'C'}; // tape call stack, 32-bit entries, bottom first
inline constexpr ChunkTag kChunkTapeLoops{'T', 'A', 'P', 'L'}; // tape loop stack, 32-bit entries, bottom first
inline constexpr ChunkTag kChunkTapeMarks{'T', 'A', 'P', 'M'}; // tape stop marks, 32-bit block numbers, ascending
inline constexpr ChunkTag kChunkPokes{'P', 'O', 'K', 'S'}; // the pokes list as text
inline constexpr ChunkTag kChunkKeys{'K', 'E', 'Y', 'S'}; // the PC-key map
inline constexpr ChunkTag kChunkColours{'C', 'O', 'L', 'R'}; // 32 bytes: the palette
inline constexpr ChunkTag kChunkFastLdir{'L', 'D', 'I', 'R'}; // 1 byte: fast block instructions
inline constexpr ChunkTag kChunkJoystick{'J', 'O', 'Y', ' '}; // 5 bytes: the joystick set-up
// clang-format on

// A chunk tag as a message shows it: printable characters as they are, any other byte as \xNN
// (a damaged file's tag must not put control codes on a terminal or in the status line).
inline std::string chunkTagText(const ChunkTag& tag) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : tag) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\')
            text += c;
        else
            text += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
    return text;
}

inline constexpr std::size_t kChunkHeaderSize = 8;

struct Chunk {
    ChunkTag tag;
    std::span<const std::uint8_t> payload;
};

// What a payload length of 0 means: an empty payload (.qsn files) or, in a chunk buffer returned by
// a plug-in, a payload that runs to the end of the buffer.
enum class ChunkLength { ZeroIsEmpty, ZeroRunsToEnd };

// Walks a chunk stream. next() returns the chunks in order and nullopt at the end; failed() then
// tells whether the stream was cut off (a short header or a payload longer than what is left).
class ChunkReader {
  public:
    ChunkReader(std::span<const std::uint8_t> stream, ChunkLength zeroLength)
        : m_stream(stream), m_zeroLength(zeroLength) {}

    std::optional<Chunk> next() {
        if (m_failed || m_pos == m_stream.size())
            return std::nullopt;
        const std::size_t left = m_stream.size() - m_pos;
        if (left < kChunkHeaderSize)
            return fail("chunk header at offset " + std::to_string(m_pos) + " is cut off (" +
                        std::to_string(left) + " of 8 bytes)");
        Chunk chunk{};
        std::memcpy(chunk.tag.data(), m_stream.data() + m_pos, 4);
        const std::size_t length = std::size_t{m_stream[m_pos + 4]} | std::size_t{m_stream[m_pos + 5]} << 8 |
                                   std::size_t{m_stream[m_pos + 6]} << 16 |
                                   std::size_t{m_stream[m_pos + 7]} << 24;
        const std::size_t start = m_pos + kChunkHeaderSize;
        std::size_t size = length;
        if (length == 0 && m_zeroLength == ChunkLength::ZeroRunsToEnd)
            size = m_stream.size() - start;
        if (size > m_stream.size() - start)
            return fail("chunk '" + chunkTagText(chunk.tag) + "' at offset " + std::to_string(m_pos) +
                        " claims " + std::to_string(size) + " bytes; " +
                        std::to_string(m_stream.size() - start) + " are left");
        chunk.payload = m_stream.subspan(start, size);
        m_pos = start + size;
        return chunk;
    }

    bool failed() const { return m_failed; }
    const std::string& error() const { return m_error; }

  private:
    std::optional<Chunk> fail(std::string message) {
        m_failed = true;
        m_error = std::move(message);
        return std::nullopt;
    }

    std::span<const std::uint8_t> m_stream;
    ChunkLength m_zeroLength;
    std::size_t m_pos = 0;
    bool m_failed = false;
    std::string m_error;
};

// Appends one chunk; false (stream unchanged) when the payload does not fit a 32-bit length.
inline bool appendChunk(std::vector<std::uint8_t>& stream, const ChunkTag& tag,
                        std::span<const std::uint8_t> payload) {
    if (payload.size() > 0xFFFFFFFFu)
        return false;
    const auto length = static_cast<std::uint32_t>(payload.size());
    stream.insert(stream.end(), tag.begin(), tag.end());
    for (int shift = 0; shift < 32; shift += 8)
        stream.push_back(static_cast<std::uint8_t>(length >> shift));
    stream.insert(stream.end(), payload.begin(), payload.end());
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The C interface
// ---------------------------------------------------------------------------------------------------

inline constexpr std::size_t kRegistrationBufferSize = 1024;
// The host fills the flags buffer with this byte before registration.
inline constexpr std::uint8_t kRegistrationFlagPreset = 0x01;

inline constexpr char kRegisterLoadSpectrumSymbol[] = "RegisterLoadSpectrum";
inline constexpr char kLoadSpectrumSymbol[] = "LoadSpectrum";
inline constexpr char kSaveSpectrumSymbol[] = "SaveSpectrum";
inline constexpr char kReleaseDataSymbol[] = "ReleaseData";
inline constexpr char kSetupCallbackSymbol[] = "SetupCallback";

extern "C" {

// The host's progress callback; the argument is unused. true = the user pressed Cancel: give up.
using ProgressCallbackFn = bool (*)(std::uint32_t unused) noexcept;

// Four host buffers of kRegistrationBufferSize bytes: masks to load, masks to save, descriptions,
// one flag byte per save mask.
using RegisterLoadSpectrumFn = void (*)(char* loadMasks, char* saveMasks, char* descriptions,
                                        std::uint8_t* flags) noexcept;
// data/size: the whole file (the host's, valid during the call); ext: the file name's extension,
// dot included; preview non-zero: fill only the visible screen. true = loaded.
using LoadSpectrumFn = bool (*)(const std::uint8_t* data, std::size_t size, const char* ext,
                                PluginSnapshot* snapshot, std::uint8_t preview) noexcept;
// Writes the snapshot to fileName (zero-terminated path). true = the whole file was written.
using SaveSpectrumFn = bool (*)(const char* fileName, PluginSnapshot* snapshot) noexcept;
// Frees the chunk buffer that a load returned with this handle.
using ReleaseDataFn = void (*)(std::uintptr_t handle) noexcept;
// Called before every LoadSpectrum and SaveSpectrum.
using SetupCallbackFn = void (*)(ProgressCallbackFn callback) noexcept;

} // extern "C"

// ---------------------------------------------------------------------------------------------------
// Plug-in side helpers (PluginUnit.cpp)
// ---------------------------------------------------------------------------------------------------

// The three registration texts of a plug-in.
struct PluginRegistration {
    std::string_view loadMasks;
    std::string_view saveMasks;
    std::string_view descriptions;
};

// Copies the texts into the host's buffers (kRegistrationBufferSize each), cut to fit and
// zero-terminated. Null buffers are skipped.
void writeRegistration(const PluginRegistration& registration, char* loadMasks, char* saveMasks,
                       char* descriptions) noexcept;

// A format reader: fills record from the file; on failure leaves record unchanged and says why.
using SnapshotReader = bool (*)(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                                std::string* error);
// A format writer: the file's bytes, or nullopt with the reason.
using SnapshotWriter = std::optional<std::vector<std::uint8_t>> (*)(const SnapshotRecord& record,
                                                                    std::string* error);

// A reader that also brings chunks (a tape): it fills *chunks, which the plug-in hands to the
// host as its buffer until ReleaseData (releaseChunkBuffer) gives it back.
using ChunkSnapshotReader =
    std::function<bool(std::span<const std::uint8_t> file, SnapshotRecord& record, bool preview,
                       std::vector<std::uint8_t>* chunks, std::string* error)>;

// The bodies of LoadSpectrum and SaveSpectrum around a format's reader and writer: check the
// arguments and the trailer, run the format, report through the trailer, catch everything.
bool runLoadExport(SnapshotReader reader, const std::uint8_t* data, std::size_t size,
                   PluginSnapshot* snapshot, std::uint8_t preview) noexcept;
bool runLoadExport(const ChunkSnapshotReader& reader, const std::uint8_t* data, std::size_t size,
                   PluginSnapshot* snapshot, std::uint8_t preview) noexcept;
// The body of ReleaseData for the chunk buffers runLoadExport handed out.
void releaseChunkBuffer(std::uintptr_t handle) noexcept;
bool runSaveExport(SnapshotWriter writer, const char* fileName, PluginSnapshot* snapshot) noexcept;

// A record that a reader builds a state in before it commits it to the destination, so that a
// failed read leaves the destination as it was. One per thread, reused: readers never nest.
SnapshotRecord& scratchRecord();

// Little-endian access for the format code. Callers check the bounds.
inline std::uint16_t readLe16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline void putLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace quillon

// The exports a plug-in may define, at global scope with C linkage. Each is noexcept and turns any
// failure inside into its result.
extern "C" {
[[gnu::visibility("default")]] void RegisterLoadSpectrum(char* loadMasks, char* saveMasks, char* descriptions,
                                                         std::uint8_t* flags) noexcept;
[[gnu::visibility("default")]] bool LoadSpectrum(const std::uint8_t* data, std::size_t size, const char* ext,
                                                 quillon::PluginSnapshot* snapshot,
                                                 std::uint8_t preview) noexcept;
[[gnu::visibility("default")]] bool SaveSpectrum(const char* fileName,
                                                 quillon::PluginSnapshot* snapshot) noexcept;
[[gnu::visibility("default")]] void ReleaseData(std::uintptr_t handle) noexcept;
[[gnu::visibility("default")]] void SetupCallback(quillon::ProgressCallbackFn callback) noexcept;

} // extern "C"
