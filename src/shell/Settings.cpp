// Settings: the values the program keeps between runs, and the .qsn file type.
#include "shell/Settings.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quillon {

// ---- the memory store ----

bool MemorySettingsStore::contains(std::string_view name) const {
    // An absent name and a name holding a value of another type are treated alike by the readers
    // below, which never throw.
    return m_values.find(name) != m_values.end();
}

// Returns 0 both when the name is absent and when it holds a string or binary value.
int MemorySettingsStore::readInt(std::string_view name) const {
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return 0;
    const int* value = std::get_if<int>(&it->second);
    return value ? *value : 0;
}

// Returns an empty string when the name is absent or holds an int or binary value.
std::string MemorySettingsStore::readString(std::string_view name) const {
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return {};
    const std::string* value = std::get_if<std::string>(&it->second);
    return value ? *value : std::string();
}

// nullopt tells an absent name, or one of another type, apart from a stored empty vector.
std::optional<std::vector<std::uint8_t>> MemorySettingsStore::readBinary(std::string_view name) const {
    const auto it = m_values.find(name);
    if (it == m_values.end())
        return std::nullopt;
    const auto* value = std::get_if<std::vector<std::uint8_t>>(&it->second);
    if (!value)
        return std::nullopt;
    return *value;
}

// insert_or_assign replaces any earlier value, even one of another type, so each name holds one
// value at a time.
void MemorySettingsStore::writeInt(std::string_view name, int value) {
    m_values.insert_or_assign(std::string(name), value);
}

void MemorySettingsStore::writeString(std::string_view name, std::string_view value) {
    m_values.insert_or_assign(std::string(name), std::string(value));
}

void MemorySettingsStore::writeBinary(std::string_view name, const std::vector<std::uint8_t>& value) {
    m_values.insert_or_assign(std::string(name), value);
}

// Removing a name that is not stored does nothing.
void MemorySettingsStore::remove(std::string_view name) {
    const auto it = m_values.find(name);
    if (it != m_values.end())
        m_values.erase(it);
}

// ---- reading and writing ----

std::optional<int> borderMarkFor(int displayBorder) {
    // Maps a stored border to one of five marks: 1 gives 0, 2-8 gives 1, 9-16 gives 2, 17-24 gives
    // 3 and 25-64 gives 4. Zero, negative values and values over 64 give no mark.
    if (displayBorder == 1)
        return 0;
    if (displayBorder >= 2 && displayBorder <= 8)
        return 1;
    if (displayBorder >= 9 && displayBorder <= 16)
        return 2;
    if (displayBorder >= 17 && displayBorder <= 24)
        return 3;
    if (displayBorder >= 25 && displayBorder <= 64)
        return 4;
    return std::nullopt;
}

namespace {

// The speeds the Speed menu offers span 50 % to 800 %; a stored value outside keeps 100 %.
constexpr int kMinSpeed = 1750;
constexpr int kMaxSpeed = 28000;

} // namespace

// Starts from MainSettings' defaults, and each key overrides a field only when its value is valid.
// The No... keys are inverted, so an absent key, which reads as 0, leaves the feature on.
MainSettings readMainSettings(const SettingsStore& store) {
    MainSettings s;
    if (store.contains("DisplayBorder")) {
        // Only what the program writes (1-64) is taken; the picture holds at most 48 pixels.
        const int value = store.readInt("DisplayBorder");
        if (value >= 1 && value <= 64) {
            // Rounds down to a multiple of 8, then caps at kMaxBorder. Stored 20 gives border 16
            // with mark 3, and stored 5 gives border 0 with mark 1.
            s.border = std::min(value / 8 * 8, kMaxBorder);
            if (const auto mark = borderMarkFor(value))
                s.borderMark = *mark;
        }
    }
    s.fastLoad = store.readInt("NoFastLoad") <= 0;
    s.flashLoad = store.readInt("NoFlashLoad") <= 0;
    s.autoPlayTape = store.readInt("NoAutoPlayTape") <= 0;
    s.doublePilot = store.readInt("NoDoublePilot") <= 0;
    s.autoLoadTapes = store.readInt("NoAutoLoadTapes") <= 0;
    // The palette is replaced only when a binary value is stored under the name.
    if (const auto colours = store.readBinary("Colors"))
        s.colors = paletteFromBytes(*colours);
    // A negative stored scale becomes 0.
    s.fullScreenScale = std::max(0, store.readInt("FullScreenScale"));
    s.fullScreenInterlaced = store.readInt("FullScreenInterlaced") != 0;
    // Unlike the other flags here, an absent key means on, so only an explicit 0 turns it off.
    s.fullScreenNormalRefresh =
        !store.contains("FullScreenNormalRefresh") || store.readInt("FullScreenNormalRefresh") != 0;
    s.autoPause = store.readInt("NoAutoPause") <= 0;
    // An absent key reads as 0 and fails the range check, as does any other out-of-range value, so
    // the default speed stays.
    if (const int speed = store.readInt("Speed"); speed >= kMinSpeed && speed <= kMaxSpeed)
        s.speed = speed;
    s.aboveNormalPriority = store.readInt("AboveNormalPriority") > 0;
    s.hideToolbar = store.readInt("HideToolbar") > 0;
    // Stored as 1-4, held as mode 0-3; writeExitSettings adds the 1 back.
    if (const int rate = store.readInt("RefreshRate"); rate >= 1 && rate <= 4)
        s.refreshMode = rate - 1;
    s.fastBlock = store.readInt("NoFast_LDIR_LDDR") <= 0;
    s.pkunzipPath = store.readString("PKUNZIPPath");
    s.neverReport = store.readInt("NeverReport") != 0;
    s.proportional = store.readInt("Proportional") != 0;
    return s;
}

// The size needs both dimensions in 1..16384. A position is taken whenever Left exists; an absent
// Top then reads as 0.
WindowPlacement readWindowPlacement(const SettingsStore& store) {
    // Sizes beyond any screen are not taken.
    constexpr int kLargest = 16384;
    WindowPlacement p;
    const int width = store.readInt("Width");
    const int height = store.readInt("Height");
    if (width > 0 && height > 0 && width <= kLargest && height <= kLargest)
        p.size = {width, height};
    if (store.contains("Left"))
        p.position = {store.readInt("Left"), store.readInt("Top")};
    return p;
}

// Reads slots 1 to 30 and skips empty ones, so gaps close up: slots 1 and 3 set give a list of
// two.
std::vector<std::string> readRecentFolders(const SettingsStore& store) {
    std::vector<std::string> folders;
    for (int i = 1; i <= 30; ++i) {
        std::string folder = store.readString("FormOpenFolder" + std::to_string(i));
        if (!folder.empty())
            folders.push_back(std::move(folder));
    }
    return folders;
}

// Writes the first ten entries to slots 1-10 and removes any of those slots the list does not
// fill, so an older, longer list leaves no stale entries there.
void writeRecentFolders(SettingsStore& store, const std::vector<std::string>& folders) {
    for (std::size_t i = 0; i < 10; ++i) {
        const std::string name = "FormOpenFolder" + std::to_string(i + 1);
        if (i < folders.size())
            store.writeString(name, folders[i]);
        else
            store.remove(name);
    }
}

// The given folder moves to the front, and every other copy of it is dropped. For example, [a, b,
// c] with b gives [b, a, c]. The list is then cut to 30.
std::vector<std::string> withRecentFolder(std::vector<std::string> folders, const std::string& folder) {
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
    folders.insert(folders.begin(), folder);
    if (folders.size() > 30)
        folders.resize(30);
    return folders;
}

// These bounds have stricter minimums than the main window's: a width over 100 and a height over
// 50.
StoredBounds readStoredBounds(const SettingsStore& store, std::string_view prefix) {
    const std::string p(prefix);
    StoredBounds b;
    const int width = store.readInt(p + "Width");
    const int height = store.readInt(p + "Height");
    if (width > 100 && height > 50 && width <= 16384 && height <= 16384)
        b.size = {width, height};
    if (store.contains(p + "Left"))
        b.position = {store.readInt(p + "Left"), store.readInt(p + "Top")};
    return b;
}

// Writes the four keys under the same prefix that readStoredBounds reads.
void writeStoredBounds(SettingsStore& store, std::string_view prefix, int left, int top, int width, int height) {
    const std::string p(prefix);
    store.writeInt(p + "Left", left);
    store.writeInt(p + "Top", top);
    store.writeInt(p + "Width", width);
    store.writeInt(p + "Height", height);
}

// The joystick keys are read only when JoystickCount is stored. A count below 2, including 0 or a
// negative value, gives 1; any other count gives 2.
LateSettings readLateSettings(const SettingsStore& store) {
    LateSettings s;
    s.soundOff = store.readInt("SoundOff") != 0;
    if (store.contains("JoystickCount")) {
        s.joystickCount = store.readInt("JoystickCount") < 2 ? 1 : 2;
        s.joystick1 = store.readInt("Joystick1");
        s.joystick2 = store.readInt("Joystick2");
        s.joystick1InvertY = store.readInt("Joystick1InvertY") != 0;
        s.joystick2InvertY = store.readInt("Joystick2InvertY") != 0;
    }
    return s;
}

void writeExitSettings(SettingsStore& store, const MainSettings& s, const ExitState& state) {
    // A border of 0 is stored as 1, which reads back as border 0 with mark 0.
    store.writeInt("DisplayBorder", std::max(s.border, 1));
    store.writeInt("NoFastLoad", s.fastLoad ? 0 : 1);
    store.writeInt("NoFlashLoad", s.flashLoad ? 0 : 1);
    store.writeInt("NoAutoPlayTape", s.autoPlayTape ? 0 : 1);
    store.writeInt("NoDoublePilot", s.doublePilot ? 0 : 1);
    store.writeInt("NoAutoLoadTapes", s.autoLoadTapes ? 0 : 1);
    store.writeInt("FullScreenScale", s.fullScreenScale);
    store.writeInt("FullScreenInterlaced", s.fullScreenInterlaced ? 1 : 0);
    store.writeInt("FullScreenNormalRefresh", s.fullScreenNormalRefresh ? 1 : 0);
    store.writeInt("NoAutoPause", s.autoPause ? 0 : 1);
    store.writeInt("Speed", s.speed);
    store.writeInt("AboveNormalPriority", s.aboveNormalPriority ? 1 : 0);
    store.writeInt("HideToolbar", s.hideToolbar ? 1 : 0);
    store.writeInt("RefreshRate", s.refreshMode + 1);
    store.writeInt("NoFast_LDIR_LDDR", s.fastBlock ? 0 : 1);
    store.writeString("PKUNZIPPath", s.pkunzipPath);
    store.writeInt("Proportional", s.proportional ? 1 : 0);
    store.writeInt("Width", state.screenSize.first);
    store.writeInt("Height", state.screenSize.second);
    store.writeInt("Left", state.position.first);
    store.writeInt("Top", state.position.second);
    store.writeInt("SoundOff", state.soundOff ? 1 : 0);
    // Stored as 2 when the PC speaker is on and 1 when it is off.
    store.writeInt("PCSpeaker", state.pcSpeaker ? 2 : 1);
}

// ---- the file type ----

namespace {

// An argument of a desktop entry's Exec key: quoted, with the characters that quoting reserves
// escaped, then the string escape of the key's value applied on top.
std::string execArgument(const std::string& text) {
    // For example, the text a"b becomes "a\"b" after quoting. The key escape then doubles each
    // backslash, giving "a\\"b" in the file. A % becomes %%.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

// Returns false when the file already holds exactly this content, and on any failure. The content
// goes to a .part file that is then renamed over the target, so the target is only ever replaced
// by a fully written file.
bool writeIfChanged(const std::filesystem::path& file, const std::string& content) {
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            const std::string existing{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (existing == content)
                return false;
        }
    }
    std::error_code ec;
    // An error here is not checked separately: when the directory cannot be made, opening the
    // .part file fails and the function returns false.
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::filesystem::path temporary = file.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(content.data(), std::streamsize(content.size())) || !out.flush()) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    // On a failed rename the .part file is removed and the target is left as it was.
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

// A shared-mime-info package that matches files by the *.qsn glob and by "Quil" at offset 0.
std::string qsnMimeInfo() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"") +
           kQsnMimeType +
           "\">\n"
           "    <comment>Quillon Spectrum Emulator Snapshot</comment>\n"
           "    <generic-icon name=\"quillon\"/>\n"
           "    <glob pattern=\"*.qsn\"/>\n"
           "    <magic priority=\"50\">\n"
           "      <match type=\"string\" offset=\"0\" value=\"Quil\"/>\n"
           "    </magic>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// The Exec key holds the escaped program path followed by %f, the field code for a single file.
std::string desktopEntry(const std::filesystem::path& program) {
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Quillon\n"
                       "GenericName=ZX Spectrum Emulator\n"
                       "Comment=ZX Spectrum 48K/128K emulator\n"
                       "Exec=") +
           execArgument(program.string()) +
           " %f\n"
           "Icon=quillon\n"
           "Terminal=false\n"
           "Categories=Game;Emulator;\n"
           "MimeType=" +
           kQsnMimeType + ";\n";
}

// An empty data directory writes nothing and returns false. Both writes are attempted every time,
// and the result is true when either file was written.
bool registerQsnFileType(const std::filesystem::path& dataHome, const std::filesystem::path& program) {
    if (dataHome.empty())
        return false;
    const bool mime = writeIfChanged(dataHome / "mime" / "packages" / "quillon.xml", qsnMimeInfo());
    const bool entry = writeIfChanged(dataHome / "applications" / kDesktopEntryName, desktopEntry(program));
    return mime || entry;
}

} // namespace quillon
