// KeybRemapFrameUnit: Spectrum and PC key codes and their names, the default key tables, the user's
// key map (its entries, timing styles, .ekm file and the rows of the "Keys Remapping" page) and key
// messages into the matrix.
//
// A Spectrum key code is 16 bits: the matrix row 0-7 (8 = the joystick byte) in the high byte and
// a mask with the key's bit cleared in the low byte; 0xFFFF is no key.
//
// Threads: everything here runs on the UI thread (key messages, joystick events, entry timers, the
// row editor). The emulation thread only reads the matrix bytes; each change is one atomic
// read-modify-write of one byte.
#pragma once

#include "core/NumberText.h"
#include "core/PeriferiaUnit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

inline constexpr std::uint16_t kNoSpectrumKey = 0xFFFF;
inline constexpr std::uint16_t kKeyCapsShift = 0x00FE;
inline constexpr std::uint16_t kKeySymbolShift = 0x07FD;
inline constexpr std::uint16_t kKeyEnter = 0x06FE;
inline constexpr std::uint16_t kKeySpace = 0x07FE;

// The key's code for a name ("A", "0", "Enter", "Caps Shift", "Sym", "Fire", ...; case does not
// matter), or kNoSpectrumKey.
std::uint16_t parseSpectrumKey(std::string_view name);
// The first name of a code, "" when it has none.
std::string_view spectrumKeyName(std::uint16_t code);

// Pressing clears the key's bit in its row, releasing sets it.
void pressSpectrumKey(Peripherals& ports, std::uint16_t code);
void releaseSpectrumKey(Peripherals& ports, std::uint16_t code);

// PC keys are Windows virtual-key codes (the .ekm key maps store them); the window toolkit
// translates its key events into these in one place.
namespace vk {
inline constexpr std::uint16_t Back = 0x08, Tab = 0x09, Clear = 0x0C, Return = 0x0D, Shift = 0x10,
                               Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14, Escape = 0x1B,
                               Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25,
                               Up = 0x26, Right = 0x27, Down = 0x28, Snapshot = 0x2C, Insert = 0x2D,
                               Delete = 0x2E, Key0 = 0x30, KeyA = 0x41, LWin = 0x5B, RWin = 0x5C, Apps = 0x5D,
                               Sleep = 0x5F, Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Separator = 0x6C,
                               Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70, F24 = 0x87,
                               NumLock = 0x90, Scroll = 0x91, LShift = 0xA0, RShift = 0xA1, LControl = 0xA2,
                               RControl = 0xA3, LMenu = 0xA4, RMenu = 0xA5, Oem1 = 0xBA, OemPlus = 0xBB,
                               OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE, Oem2 = 0xBF, Oem3 = 0xC0,
                               Oem4 = 0xDB, Oem5 = 0xDC, Oem6 = 0xDD, Oem7 = 0xDE, Oem102 = 0xE2;
constexpr std::uint16_t fn(int n) {
    return std::uint16_t(F1 + n - 1);
}
} // namespace vk

// The fixed tables used whenever the key map gives nothing, indexed by the low byte of the
// virtual key: the first Spectrum key without and with Shift held, and the second key.
std::uint16_t defaultFirstKey(std::uint16_t virtualKey, bool shiftDown);
std::uint16_t defaultSecondKey(std::uint16_t virtualKey);

// ---- PC key codes ----
//
// 0x01-0xFF are virtual keys. A joystick event has 0x3A (joystick 1) or 0x3B (joystick 2) in the
// low byte and the event in the high byte: 1 up, 2 down, 3 left, 4 right, 5 fire (button 1),
// n + 4 button n (2-32). 0 is no key.
inline constexpr std::uint16_t kNoPcKey = 0;
inline constexpr int kJoyEventUp = 1, kJoyEventDown = 2, kJoyEventLeft = 3, kJoyEventRight = 4,
                     kJoyEventFire = 5;
inline constexpr int kJoyButtons = 32;
// Button n (1-32) as an event: button 1 is fire.
constexpr int joyButtonEvent(int button) {
    return button + 4;
}
// joystick: 1 or 2; event: 1-36.
constexpr std::uint16_t joystickPcKey(int joystick, int event) {
    return std::uint16_t(event << 8 | (0x39 + joystick));
}
constexpr bool isJoystickPcKey(std::uint16_t code) {
    const int low = code & 0xFF, event = code >> 8;
    return (low == 0x3A || low == 0x3B) && event >= kJoyEventUp && event <= joyButtonEvent(kJoyButtons);
}
// A code that a key map can hold and its file keep: a virtual key other than 0x3A-0x40 (the .ekm
// reader takes a record that starts with one of those for a joystick's two-byte key), or a
// joystick event.
constexpr bool isStorablePcKey(std::uint16_t code) {
    return (code >= 0x01 && code <= 0xFF && (code < 0x3A || code > 0x40)) || isJoystickPcKey(code);
}

// "Back", "F5", "Num7", "Joystick1 Button3", ...; "#" and the decimal value for a code without a
// name.
std::string pcKeyName(std::uint16_t code);
// Blanks trimmed, case ignored: a letter or digit, "F1"-"F24", the aliases ("Esc", "PgUp", "Gray-",
// ...), every name pcKeyName gives except "." (that is the period key, 0xBE), "#" with the decimal
// value of a storable code, and the joystick patterns ("Joy* 1 Up", "Joystick2 Button7"); 0 when
// the text names no key.
std::uint16_t parsePcKey(std::string_view text);

// The four keyboard messages. A system key-down (Alt held, or F10) is a key-down for the key map
// search but releases its Spectrum keys.
enum class KeyMessage : std::uint8_t { KeyDown, SysKeyDown, KeyUp, SysKeyUp };

// What the key map gives for a PC key event.
struct Remap {
    std::uint16_t first = kNoSpectrumKey;
    std::uint16_t second = kNoSpectrumKey;
    // The keys now belong to a latched entry (Fixed, Loop): the PC key's release does not let go of
    // them; the entry does, on the next press of its PC key.
    bool latched = false;
    // The search let go of a latched entry's keys in the matrix (redraw the on-screen keyboard).
    bool released = false;
    bool given() const { return first != kNoSpectrumKey || second != kNoSpectrumKey; }
};

// A key message into matrix changes: the key map's codes when it gave any (remapFirst,
// remapSecond; kNoSpectrumKey when not), else the default tables. true when a code was applied,
// so that the message counts as handled.
bool translateKeyMessage(Peripherals& ports, KeyMessage message, std::uint16_t virtualKey, bool shiftDown,
                         std::uint16_t remapFirst = kNoSpectrumKey,
                         std::uint16_t remapSecond = kNoSpectrumKey);

// A joystick's direction or button as a control of KeyPresses, apart from every keyboard key.
constexpr std::uint32_t joystickControl(std::uint16_t pcKey) {
    return 0x80000000u | pcKey;
}

// What each control of the PC pressed: a keyboard key (by its physical key) or a joystick's
// direction or button (joystickControl), kept until that control goes up. Its release lets go of
// exactly that, whatever the modifiers, the key map or the joystick set-up are by then (Shift is
// often released before the quote it shifted; a map may be loaded while a stick is held), and a
// Spectrum key or Fuller bit held through two controls stays down until both are up.
class KeyPresses {
  public:
    // Spectrum keys (kNoSpectrumKey for none) and bits of the Fuller Box's port.
    struct Pressed {
        std::array<std::uint16_t, 2> codes{kNoSpectrumKey, kNoSpectrumKey};
        std::uint8_t fuller = 0;
    };

    // A key message of the physical key `physicalKey` (any number stable from its press to its
    // release: the keyboard's scan code). A press translates as translateKeyMessage does and is
    // remembered; a release, or a system key-down, lets go of what that key pressed. true when a
    // code was applied.
    bool message(Peripherals& ports, std::uint32_t physicalKey, KeyMessage message, std::uint16_t virtualKey,
                 bool shiftDown, const Remap& remap = {});
    // A control's press. ownedByEntry: the keys belong to a latched key map entry, which lets go of
    // them itself; the control's release then changes nothing. true when anything was pressed.
    bool press(Peripherals& ports, std::uint32_t control, const Pressed& pressed, bool ownedByEntry = false);
    // A control's release: true when it had pressed something.
    bool release(Peripherals& ports, std::uint32_t control) { return letGo(ports, control); }
    // Every remembered key up (focus lost).
    void releaseAll(Peripherals& ports);
    bool empty() const { return m_held.empty(); }

  private:
    struct Held {
        std::uint32_t control = 0;
        Pressed pressed;
    };
    // Removes the control's entry and releases what no other held control holds.
    bool letGo(Peripherals& ports, std::uint32_t control);
    std::vector<Held> m_held;
};

// Releases that come too soon. A program reads the keyboard in its interrupt, once a frame: a key
// let go before two frames have started since its press (a tap sent by xdotool or a paste, a quick
// tap on a fast keyboard) might never be seen. Such a release waits until then. A new press of the
// same key while its release waits takes the release's place: the key simply stays down.
class KeyTapHolds {
  public:
    static constexpr std::uint32_t kFramesDown = 2;
    struct Release {
        std::uint32_t physicalKey = 0;
        KeyMessage message = KeyMessage::KeyUp;
        std::uint16_t virtualKey = 0;
        bool shiftDown = false;
    };
    // A press of the key was applied when `frames` frames had started.
    void pressed(std::uint32_t physicalKey, std::uint32_t frames);
    // A release: true when it applies now; false when it waits here. With the machine stopped no
    // frame starts, and every release applies at once.
    bool release(const Release& release, std::uint32_t frames, bool machineRunning);
    // The waiting releases now due (all of them with the machine stopped), in the order they came,
    // removed.
    std::vector<Release> due(std::uint32_t frames, bool machineRunning);
    bool waiting() const { return !m_waiting.empty(); }
    // Everything forgotten (every key was let go: focus lost).
    void clear();

  private:
    struct Press {
        std::uint32_t physicalKey = 0;
        std::uint32_t frames = 0;
    };
    std::vector<Press>::iterator pressOf(std::uint32_t physicalKey);
    // Counted in wrapping arithmetic, as the frame counter is.
    static bool seen(const Press& press, std::uint32_t frames) {
        return frames - press.frames >= kFramesDown;
    }
    std::vector<Press> m_presses;
    std::vector<Release> m_waiting;
};

// ---- The key map ----

enum class KeyStyle : std::uint8_t { Normal, Fixed, AutoUp, Loop };
inline constexpr std::array<std::string_view, 4> kKeyStyleNames{"Normal", "Fixed", "Auto Up", "Loop"};
// Auto Up and Loop never hold or pause for less than this.
inline constexpr int kMinKeyTimerMs = 20;

// One PC key bound to up to two Spectrum keys.
struct KeyMapEntry {
    std::uint16_t pcKey = kNoPcKey;
    std::uint16_t zxKey1 = kNoSpectrumKey;
    std::uint16_t zxKey2 = kNoSpectrumKey;
    KeyStyle style = KeyStyle::Normal;
    std::int32_t timer = 0; // ms: the whole period of a Loop entry
    std::int32_t hold = 0;  // ms: how long Auto Up and Loop keep the keys down
    // Run time.
    bool latched = false;      // a Fixed or Loop entry is switched on
    bool pressedPhase = false; // an Auto Up or Loop entry holds its keys down
    bool timerRunning = false;
    int id = 0; // unique while the map lives; names the entry's timer
};

// The .ekm form (also the "KEYS" snapshot chunk): records without header or count, little-endian.
// A PC key up to 0xFF takes 1 byte (18-byte record), a larger one 2 bytes (19 bytes); then ZX key 1
// and ZX key 2 as 32 bits, the style byte, timer and hold as signed 32 bits. A record whose first
// byte is 0x3A-0x40 is a long one.
inline constexpr std::size_t kShortKeyRecord = 18, kLongKeyRecord = 19;
// A key map holds a few hundred useful entries at most: more are refused, and so is a file larger
// than that many records could be, before it is read.
inline constexpr std::size_t kMaxKeyMapEntries = 4096;
inline constexpr std::size_t kMaxKeyMapBytes = kMaxKeyMapEntries * kLongKeyRecord;
std::vector<std::uint8_t> writeKeyMapBytes(std::span<const KeyMapEntry> entries);
// Every record, all of them checked first: nullopt, and in *error which record is wrong and how,
// when one is cut short, has a style above 3, names a PC key that no key or joystick gives (0, a
// row's unknown key, is kept) or a Spectrum key code that is no key, or when there are more than
// kMaxKeyMapEntries. Only the low 16 bits of the Spectrum key fields count.
std::optional<std::vector<KeyMapEntry>> readKeyMapBytes(std::span<const std::uint8_t> bytes,
                                                        std::string* error = nullptr);
// The fault of a key map file of `bytes` bytes, more than kMaxKeyMapEntries entries.
std::string keyMapTooLarge(std::uintmax_t bytes);
// What the user is told when a key map file is not taken: the file's name and the fault.
std::string keyMapLoadMessage(std::string_view fileName, std::string_view fault);

inline constexpr std::string_view kKeyMapOpenCaption = "Select Emulator Key Map for load";
inline constexpr std::string_view kKeyMapSaveCaption = "Save Emulator Key Map as";
inline constexpr std::string_view kKeyMapFilter = "Emulator Key Map (*.ekm)";

// The entries' timers. The window keeps one repeating timer per id on its own thread and calls
// KeyMap::timerExpired(id) at each expiry; tests drive a fake clock.
class KeyMapTimers {
  public:
    // Starts timer `id`, or restarts it with the new interval when it runs.
    virtual void startTimer(int id, int intervalMs) = 0;
    virtual void stopTimer(int id) = 0;

  protected:
    ~KeyMapTimers() = default;
};

// The row editor of the "Keys Remapping" page: six fields per row as the user sees them.
struct KeyMapRowFields {
    std::string pcKey;
    std::string zxKey1;
    std::string zxKey2;
    int style = 0; // index into kKeyStyleNames; -1 when nothing is selected
    std::string timer;
    std::string hold;
    bool operator==(const KeyMapRowFields&) const = default;
};
struct KeyMapRow {
    KeyMapRowFields fields;
    int entryId = 0; // 0: the empty row for a new entry
};

inline constexpr std::string_view kLabelPcKey = "PC Key:";
inline constexpr std::string_view kLabelZxKey1 = "ZX Key1:";
inline constexpr std::string_view kLabelZxKey2 = "ZX Key2:";
inline constexpr std::string_view kLabelStyle = "Style:";
inline constexpr std::string_view kLabelTimer = "Timer (ms):";
inline constexpr std::string_view kLabelHold = "Hold (ms):";
inline constexpr std::string_view kPressSingleKeyCaption = "Press Single Key";
inline constexpr std::string_view kPressSingleKeyCancel = "Cancel";

// "PC Key:" opens the Press Single Key dialog, "ZX Key1:" and "ZX Key2:" the on-screen keyboard in
// picking mode. Under the pointer a link is underlined, italic and in the highlight colour;
// otherwise plain in the window text colour.
enum class RowLink : std::uint8_t { PcKey, ZxKey1, ZxKey2 };
struct LinkLook {
    bool underline = false;
    bool italic = false;
    bool highlightColour = false; // else the window text colour
};
constexpr LinkLook linkLook(bool hovered) {
    return {hovered, hovered, hovered};
}
std::string_view linkLabel(RowLink link);

// The user's key map with its rows and the switch "Remapping On". Lives as long as the
// configuration it belongs to; the timers object and the ports outlive it.
class KeyMap {
  public:
    KeyMap(Peripherals& ports, KeyMapTimers& timers);
    KeyMap(const KeyMap&) = delete;
    KeyMap& operator=(const KeyMap&) = delete;
    ~KeyMap();

    const std::vector<KeyMapEntry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    bool remappingOn() const { return m_remappingOn; }
    // Switched off, the map lets go: no key stays latched or pulsing while nothing can reach its
    // entry. true when the matrix changed.
    bool setRemappingOn(bool on);
    // Every entry lets go of the keys it holds (latched, or in its pressed phase) and stops its
    // timer: the window lost the focus. true when the matrix changed.
    bool stopEntries();

    // Every entry of pcKey in list order; the last one visited gives the result. up: the event is a
    // release. A press latches Fixed and Loop entries and starts the timers of Auto Up and Loop; a
    // press of a latched entry switches it off and gives nothing (the default keys then apply); a
    // release reaching a Fixed or Loop entry ends the search.
    Remap search(std::uint16_t pcKey, bool up);
    // The search for a keyboard message, when the map has entries and remapping is on; a system
    // key-down searches as a press.
    Remap remapKeyMessage(KeyMessage message, std::uint16_t virtualKey);
    // An entry's timer expired: true when the matrix changed.
    bool timerExpired(int id);

    std::vector<std::uint8_t> save() const { return writeKeyMapBytes(m_entries); }
    // The map and its rows are replaced by the file's records, one row each, and an empty row; keys
    // the old entries held are let go. A file with a fault (readKeyMapBytes) changes nothing: false,
    // and the fault in *error.
    bool load(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
    // Machine reset: every entry and row goes (keys they held are let go), one empty row stays.
    // false when there was nothing to clear.
    bool clear();

    const std::vector<KeyMapRow>& rows() const { return m_rows; }
    // A change of any field of a row (not while the page fills its widgets). Fields are parsed and
    // rewritten with the names of what they now hold (read rows()[row] back); a row without an entry
    // gets one once its PC key parses. Afterwards the page posts tidyRows().
    void commitRow(std::size_t row, const KeyMapRowFields& typed);
    // The Press Single Key dialog's key, or the on-screen keyboard's pick, written into a field and
    // committed. The code is taken as it is, also where its name would parse to another key
    // (".", the numeric pad's separator and decimal point). A code no key map file could keep is
    // ignored.
    void pickPcKey(std::size_t row, std::uint16_t pcKey);
    void pickSpectrumKey(std::size_t row, RowLink field, std::uint16_t zxKey);
    // Entries without PC key and Spectrum keys go with their rows; an empty row stays at the bottom.
    // true when rows were removed or added.
    bool tidyRows();

  private:
    KeyMapEntry* entryById(int id);
    KeyMapEntry& appendEntry(const KeyMapEntry& entry);
    // Lets go of the keys an entry holds (latched or in its pressed phase) and stops its timer.
    bool stopEntry(KeyMapEntry& entry);
    bool releaseEntryKeys(const KeyMapEntry& entry);
    bool pressEntryKeys(const KeyMapEntry& entry);
    void discardAll();
    void commit(std::size_t row, const KeyMapRowFields& typed, const std::uint16_t* pickedPcKey);

    Peripherals& m_ports;
    KeyMapTimers& m_timers;
    std::vector<KeyMapEntry> m_entries;
    std::vector<KeyMapRow> m_rows{KeyMapRow{}};
    bool m_remappingOn = true;
    int m_nextId = 1;
};

// The row that shows an entry: names where there are keys, timer and hold when above 0.
KeyMapRowFields rowFieldsOf(const KeyMapEntry& entry);

} // namespace quillon
