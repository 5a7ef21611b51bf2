// PluginUnit: helpers shared by the snapshot plug-ins: the export bodies, files, registration texts.
#include "pluginapi/PluginUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillon {

namespace {

// Copies at most 1023 bytes and always terminates. For a 1500-character text, 1023 bytes are
// copied and buffer[1023] becomes 0.
void copyText(char* buffer, std::string_view text) {
    if (!buffer)
        return;
    const std::size_t n = text.size() < kRegistrationBufferSize ? text.size() : kRegistrationBufferSize - 1;
    if (n > 0)
        std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

void writeRegistration(const PluginRegistration& registration, char* loadMasks, char* saveMasks,
                       char* descriptions) noexcept {
    copyText(loadMasks, registration.loadMasks);
    copyText(saveMasks, registration.saveMasks);
    copyText(descriptions, registration.descriptions);
}

bool runLoadExport(const ChunkSnapshotReader& reader, const std::uint8_t* data, std::size_t size,
                   PluginSnapshot* snapshot, std::uint8_t preview) noexcept {
    // Without a valid trailer there is nowhere to put a reason, so the call fails silently. This
    // also refuses pointers that do not reach a whole PluginSnapshot.
    if (!snapshot || !hasValidTrailer(*snapshot))
        return false;
    try {
        // A null pointer with size 0 is read as an empty file.
        if (!data && size != 0) {
            setPluginError(*snapshot, "no file data");
            return false;
        }
        std::string error;
        const std::span<const std::uint8_t> file(data, data ? size : 0);
        // The chunk vector is on the heap so that its address can serve as the release handle.
        auto chunks = std::make_unique<std::vector<std::uint8_t>>();
        if (!reader(file, snapshot->record, preview != 0, chunks.get(), &error)) {
            setPluginError(*snapshot, error.empty() ? "the file could not be read" : error);
            return false;
        }
        // The record's own chunk fields are for files; the host takes chunks from the trailer.
        snapshot->record.dataHandle = 0;
        snapshot->record.chunkBuffer = 0;
        snapshot->record.chunkSize = 0;
        // With no chunks, the unique_ptr frees the vector on return and the host gets handle 0.
        if (chunks->empty()) {
            snapshot->trailer.chunks = nullptr;
            snapshot->trailer.chunkSize = 0;
            snapshot->trailer.dataHandle = 0;
        } else {
            // data() and size() are read before release() hands ownership to the host.
            // releaseChunkBuffer deletes the vector through this same pointer value.
            snapshot->trailer.chunks = chunks->data();
            snapshot->trailer.chunkSize = chunks->size();
            snapshot->trailer.dataHandle = reinterpret_cast<std::uintptr_t>(chunks.release());
        }
        // Clears any reason left by an earlier failed call.
        setPluginError(*snapshot, {});
        return true;
    } catch (const std::exception& e) {
        setPluginError(*snapshot, std::string("load failed: ") + e.what());
    } catch (...) {
        setPluginError(*snapshot, "load failed");
    }
    return false;
}

bool runLoadExport(SnapshotReader reader, const std::uint8_t* data, std::size_t size,
                   PluginSnapshot* snapshot, std::uint8_t preview) noexcept {
    // These formats carry no chunks: nothing for the host to copy or release.
    return runLoadExport([reader](std::span<const std::uint8_t> file, SnapshotRecord& record,
                                  bool previewOnly, std::vector<std::uint8_t>*,
                                  std::string* error) { return reader(file, record, previewOnly, error); },
                         data, size, snapshot, preview);
}

void releaseChunkBuffer(std::uintptr_t handle) noexcept {
    // Deleting through handle 0 is a no-op, so releasing "no buffer" does nothing.
    delete reinterpret_cast<std::vector<std::uint8_t>*>(handle);
}

bool runSaveExport(SnapshotWriter writer, const char* fileName, PluginSnapshot* snapshot) noexcept {
    if (!snapshot || !hasValidTrailer(*snapshot))
        return false;
    try {
        if (!fileName || !*fileName) {
            setPluginError(*snapshot, "no file name");
            return false;
        }
        std::string error;
        // The whole file is built in memory first; only then is it written in one go, so a writer
        // failure touches no file.
        const auto bytes = writer(snapshot->record, &error);
        if (!bytes || !writeWholeFile(fileName, *bytes, &error)) {
            setPluginError(*snapshot, error);
            return false;
        }
        setPluginError(*snapshot, {});
        return true;
    } catch (const std::exception& e) {
        setPluginError(*snapshot, std::string("save failed: ") + e.what());
    } catch (...) {
        setPluginError(*snapshot, "save failed");
    }
    return false;
}

SnapshotRecord& scratchRecord() {
    // One heap record per thread, made on first use and reused; the large record stays off the
    // stack.
    thread_local const auto scratch = std::make_unique<SnapshotRecord>();
    return *scratch;
}

} // namespace quillon
