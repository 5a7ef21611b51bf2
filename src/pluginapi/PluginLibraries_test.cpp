// The built plug-ins, opened from the program's directory the way the host opens them.
#include "pluginapi/PluginUnit.h"
#include "pluginapi/SnapshotSamples.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillon {
namespace {

// Holds one dlopen handle and closes it when the test scope ends. RTLD_NOW binds every symbol at
// load, so an unresolved one fails the load here; RTLD_LOCAL keeps each plug-in's symbols out of
// the global lookup.
class Library {
  public:
    explicit Library(const std::filesystem::path& path)
        : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        // The dlerror text is kept because the next dl call replaces it.
        if (!m_handle)
            m_error = ::dlerror();
    }
    ~Library() {
        if (m_handle)
            ::dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }
    // Returns null when the library does not export the name.
    template <class Fn> Fn symbol(const char* name) const {
        return reinterpret_cast<Fn>(::dlsym(m_handle, name));
    }

  private:
    void* m_handle;
    std::string m_error;
};

// The registration texts each plug-in must report: descriptions holds the load format's name, then
// one name per save mask.
struct PluginCase {
    const char* file;
    const char* masks;
    const char* descriptions;
    const char* ext;
};
constexpr PluginCase kPlugins[] = {
    {"Mallow.so", "*.Z80", "Z80 raw snap format;Z80 raw snap format", ".z80"},
    {"Thimble.so", "*.SNA", "SNA raw snap format;SNA raw snap format", ".sna"},
};

TEST(PluginLibraries, ExportTheInterfaceAndRegister) {
    for (const PluginCase& c : kPlugins) {
        SCOPED_TRACE(c.file);
        Library lib(test::binDir() / c.file);
        ASSERT_TRUE(lib.loaded()) << lib.error();
        const auto reg = lib.symbol<RegisterLoadSpectrumFn>(kRegisterLoadSpectrumSymbol);
        ASSERT_NE(reg, nullptr);
        EXPECT_NE(lib.symbol<LoadSpectrumFn>(kLoadSpectrumSymbol), nullptr);
        EXPECT_NE(lib.symbol<SaveSpectrumFn>(kSaveSpectrumSymbol), nullptr);
        // Neither format returns chunks or reports progress.
        EXPECT_EQ(lib.symbol<ReleaseDataFn>(kReleaseDataSymbol), nullptr);
        EXPECT_EQ(lib.symbol<SetupCallbackFn>(kSetupCallbackSymbol), nullptr);
        // Nothing but the exports is visible.
        EXPECT_EQ(
            lib.symbol<void*>("_ZN7quillon13runLoadExportEPFbSt4spanIKhLm18446744073709551615EERNS_"
                              "14SnapshotRecordEbPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEPS1_"
                              "mPNS_14PluginSnapshotEh"),
            nullptr);

        // The 'x' fill with a zero first byte mirrors the host. A text left without its terminator
        // would run into the x's and fail EXPECT_STREQ.
        std::vector<char> load(kRegistrationBufferSize, 'x'), save(kRegistrationBufferSize, 'x'),
            desc(kRegistrationBufferSize, 'x');
        // The flags are preset the way the host fills them, and the plug-in must leave them
        // untouched.
        std::vector<std::uint8_t> flags(kRegistrationBufferSize, kRegistrationFlagPreset);
        load[0] = save[0] = desc[0] = 0;
        reg(load.data(), save.data(), desc.data(), flags.data());
        EXPECT_STREQ(load.data(), c.masks);
        EXPECT_STREQ(save.data(), c.masks);
        EXPECT_STREQ(desc.data(), c.descriptions);
        // The flags stay as the host filled them: both formats hold a 128K state.
        EXPECT_EQ(flags, std::vector<std::uint8_t>(kRegistrationBufferSize, kRegistrationFlagPreset));
    }
}

TEST(PluginLibraries, SaveAndLoadThroughTheExports) {
    // mkdtemp replaces the six X's in place, which gives a private folder for this test run.
    char pattern[] = "/tmp/quillon-plugin-lib-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;

    for (const PluginCase& c : kPlugins) {
        Library lib(test::binDir() / c.file);
        ASSERT_TRUE(lib.loaded()) << lib.error();
        const auto loadFn = lib.symbol<LoadSpectrumFn>(kLoadSpectrumSymbol);
        const auto saveFn = lib.symbol<SaveSpectrumFn>(kSaveSpectrumSymbol);
        ASSERT_TRUE(loadFn && saveFn);

        // Each plug-in is tried with a 48K state and a 128K state, each built from its own
        // constructor argument to the random source.
        for (bool is128 : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (is128 ? " 128K" : " 48K"));
            samples::Rng rng(is128 ? 128 : 48);
            // A snapshot is more than 0x28000 bytes, so it lives on the heap.
            auto source = std::make_unique<PluginSnapshot>();
            source->record = *samples::presetRecord();
            samples::randomState(source->record, rng, is128);
            const auto path = dir / (std::string("state") + c.ext);
            ASSERT_TRUE(saveFn(path.c_str(), source.get())) << source->trailer.error.data();

            const auto bytes = test::readFile(path);
            ASSERT_FALSE(bytes.empty());
            auto loaded = std::make_unique<PluginSnapshot>();
            // The load target is preset as the host presets it before a load.
            loaded->record = *samples::presetRecord();
            ASSERT_TRUE(loadFn(bytes.data(), bytes.size(), c.ext, loaded.get(), 0))
                << loaded->trailer.error.data();
            const SnapshotRecord& a = source->record;
            const SnapshotRecord& b = loaded->record;
            EXPECT_EQ(b.is48k, a.is48k);
            EXPECT_EQ(b.af, a.af);
            EXPECT_EQ(b.hl2, a.hl2);
            EXPECT_EQ(b.pc, a.pc);
            EXPECT_EQ(b.sp, a.sp);
            EXPECT_EQ(b.r, a.r);
            // RAM 5 holds screen 0 and exists in both models, so it is compared in every case.
            EXPECT_TRUE(std::equal(ramBank(a, 5).begin(), ramBank(a, 5).end(), ramBank(b, 5).begin()));
            // These formats hand back no chunk buffer, so there is nothing to release.
            EXPECT_EQ(loaded->trailer.chunks, nullptr);
            EXPECT_EQ(loaded->trailer.dataHandle, 0u);

            // A file too short to be a snapshot fails with a reason and changes nothing.
            const auto before = std::make_unique<SnapshotRecord>(loaded->record);
            // Twenty bytes of a valid file still fall short of a whole snapshot.
            EXPECT_FALSE(loadFn(bytes.data(), 20, c.ext, loaded.get(), 0));
            EXPECT_TRUE(samples::sameRecord(*before, loaded->record));
            EXPECT_STRNE(loaded->trailer.error.data(), "");

            // A file that cannot be created is a failed save, not a lost one.
            const auto nowhere = dir / "missing" / (std::string("state") + c.ext);
            EXPECT_FALSE(saveFn(nowhere.c_str(), source.get()));
            EXPECT_STRNE(source->trailer.error.data(), "");
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillon
