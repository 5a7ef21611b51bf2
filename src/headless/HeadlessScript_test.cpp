// Scripted runs through the runner on small ROMs made here: stop conditions, exit statuses, pokes
// and the JSON report checked against a table of its keys and types.
#include "headless/HeadlessRunner.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace quillon {
namespace {

// ---- a small JSON reader: enough to check the report's shape ----

struct Json {
    // The kinds a value can take; only the member matching type is meaningful, and the others keep
    // their defaults.
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;
};

// Recursive-descent reader over a borrowed string. m_at is its only state and only moves forward
// as tokens are accepted, so one reader parses one text once.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    // The value, or nullopt when the text is not exactly one JSON value.
    std::optional<Json> read() {
        Json value;
        if (!parseValue(value))
            return std::nullopt;
        // Trailing whitespace is allowed, but anything else after the first value fails the whole
        // text, so "{} {}" is rejected.
        skipSpace();
        return m_at == m_text.size() ? std::optional<Json>(value) : std::nullopt;
    }

  private:
    void skipSpace() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Skips whitespace first, then consumes c only if it is next; on a mismatch m_at is left after
    // the skipped space.
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Matches a keyword at m_at without skipping space, which parseValue has already done. boolean
    // is set even for null, where it is false.
    bool word(const char* w, Json::Type type, bool value, Json& out) {
        const std::string_view s(w);
        if (m_text.compare(m_at, s.size(), s) != 0)
            return false;
        m_at += s.size();
        out.type = type;
        out.boolean = value;
        return true;
    }
    // Needs the opening quote and appends decoded characters to out. Fails on an unterminated
    // string, on a raw character below 0x20 or on an unknown escape.
    bool parseString(std::string& out) {
        if (!take('"'))
            return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char e = m_text[m_at++];
            // The two strings line up by index: the escape letter found at k in kSimple decodes to
            // the character at k in kMeaning, so 'n' at index 5 gives a newline.
            static const std::string kSimple = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
            if (const auto k = kSimple.find(e); k != std::string::npos) {
                out += kMeaning[k];
            } else if (e == 'u' && m_at + 4 <= m_text.size()) {
                out += char(std::stoi(m_text.substr(m_at, 4), nullptr, 16));
                m_at += 4;
            } else {
                return false;
            }
        }
        return false;
    }
    // Chooses by the first non-space character: brace, bracket, quote, keyword, or a number
    // starting with '-' or a digit; anything else fails.
    bool parseValue(Json& out) {
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            out.type = Json::Type::Object;
            if (take('}'))
                return true;
            // Members are read while a comma follows. A trailing comma fails, because the next
            // parseString finds '}' instead of a quote.
            do {
                std::string key;
                Json value;
                // A repeated key fails the parse, so a report that writes the same key twice
                // cannot pass the schema check.
                if (!parseString(key) || !take(':') || !parseValue(value) || out.object.count(key))
                    return false;
                out.object[key] = std::move(value);
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++m_at;
            out.type = Json::Type::Array;
            // An empty array is accepted straight away, before any element is read.
            if (take(']'))
                return true;
            do {
                Json value;
                if (!parseValue(value))
                    return false;
                out.array.push_back(std::move(value));
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            out.type = Json::Type::String;
            return parseString(out.string);
        }
        if (word("true", Json::Type::Boolean, true, out) || word("false", Json::Type::Boolean, false, out) ||
            word("null", Json::Type::Null, false, out))
            return true;
        std::size_t used = 0;
        if (c != '-' && !std::isdigit(static_cast<unsigned char>(c)))
            return false;
        out.type = Json::Type::Number;
        // stod reads the longest number it can from m_at on and reports how many characters it
        // used, which moves m_at past the number.
        out.number = std::stod(m_text.substr(m_at), &used);
        m_at += used;
        return true;
    }

    // A reference: the reader must not outlive its text. run() builds and uses the reader within
    // one expression.
    const std::string& m_text;
    std::size_t m_at = 0;
};

// The report's schema: a dotted key and the types it may have.
struct SchemaRow {
    // Dotted path into the report. Each segment is one object member, so "registers.pc" means the
    // pc member inside registers.
    const char* key;
    Json::Type type;
    // Lets the row accept JSON null as well; in the table only condition sets it.
    bool nullable = false;
};
// clang-format off
const SchemaRow kReportSchema[] = {
    {"stop", Json::Type::String},        {"condition", Json::Type::String, true},
    {"exit_status", Json::Type::Number}, {"frames", Json::Type::Number},
    {"tstates", Json::Type::Number},     {"frame_tstate", Json::Type::Number},
    {"model", Json::Type::Number},       {"registers", Json::Type::Object},
    {"registers.af", Json::Type::Number},  {"registers.bc", Json::Type::Number},
    {"registers.de", Json::Type::Number},  {"registers.hl", Json::Type::Number},
    {"registers.af_", Json::Type::Number}, {"registers.bc_", Json::Type::Number},
    {"registers.de_", Json::Type::Number}, {"registers.hl_", Json::Type::Number},
    {"registers.ix", Json::Type::Number},  {"registers.iy", Json::Type::Number},
    {"registers.sp", Json::Type::Number},  {"registers.pc", Json::Type::Number},
    {"registers.memptr", Json::Type::Number}, {"registers.i", Json::Type::Number},
    {"registers.r", Json::Type::Number},   {"registers.im", Json::Type::Number},
    {"registers.iff1", Json::Type::Number}, {"registers.iff2", Json::Type::Number},
    {"registers.halted", Json::Type::Boolean},
    {"paging", Json::Type::Object},       {"paging.paged", Json::Type::Boolean},
    {"paging.rom", Json::Type::Number},   {"paging.ram_bank", Json::Type::Number},
    {"paging.screen", Json::Type::Number},
    {"border", Json::Type::Number},       {"screen_text", Json::Type::Array},
    {"screen_sha256", Json::Type::String}, {"ram_sha256", Json::Type::String},
    {"tape", Json::Type::Object},         {"tape.loaded", Json::Type::Boolean},
    {"tape.running", Json::Type::Boolean}, {"tape.block", Json::Type::Number},
    {"tape.blocks", Json::Type::Number},  {"tape.position", Json::Type::Number},
};
// clang-format on

const Json* member(const Json& root, const std::string& dotted) {
    // Walks one segment at a time from root, e.g. "tape.block" looks up tape and then block inside
    // it. Returns nullptr as soon as a step is missing or not an object; an empty path gives root
    // itself.
    const Json* at = &root;
    std::istringstream parts(dotted);
    for (std::string part; std::getline(parts, part, '.');) {
        if (at->type != Json::Type::Object || !at->object.count(part))
            return nullptr;
        at = &at->object.at(part);
    }
    return at;
}

// Every row's key present with its type, and no key the table does not list.
void expectSchema(const Json& report) {
    // Counts rows without a dot: 14 top-level keys. The report object must have exactly that many
    // members, so an extra top-level key fails, while nested objects are checked only for the rows
    // listed.
    std::size_t listed = 0;
    for (const SchemaRow& row : kReportSchema) {
        SCOPED_TRACE(row.key);
        const Json* value = member(report, row.key);
        // ASSERT returns from expectSchema only, so a missing key ends these checks without
        // dereferencing null.
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(value->type == row.type || (row.nullable && value->type == Json::Type::Null));
        listed += std::string_view(row.key).find('.') == std::string_view::npos;
    }
    EXPECT_EQ(report.object.size(), listed);
    // screen_text must hold 24 strings, one per text row.
    const Json& text = report.object.at("screen_text");
    ASSERT_EQ(text.array.size(), 24u);
    for (const Json& row : text.array)
        EXPECT_EQ(row.type, Json::Type::String);
    // Both digests must be 64 lowercase hex digits, the length of a SHA-256 hex string.
    for (const char* hash : {"screen_sha256", "ram_sha256"}) {
        const std::string& h = report.object.at(hash).string;
        EXPECT_EQ(h.size(), 64u);
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

// ---- runs ----

class HeadlessScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // The name joins the process id and the test name, so each test and each concurrent run
        // gets its own directory.
        m_dir = std::filesystem::temp_directory_path() /
                ("quillon-script-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A ROM of `size` bytes with the program at 0x0000 of the ROM that starts.
    std::filesystem::path rom(std::size_t size, std::initializer_list<std::uint8_t> program) {
        // Zero-filled to size with the program copied to offset 0; the program must fit in size.
        // Files are named by size, so a second ROM of the same size replaces the first.
        std::vector<std::uint8_t> bytes(size, 0);
        std::copy(program.begin(), program.end(), bytes.begin());
        const auto path = m_dir / ("rom" + std::to_string(size) + ".rom");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path;
    }
    std::filesystem::path source(const std::string& name, std::string_view text) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // DI; LD HL,0; loop: INC HL; LD (8000h),HL; JR loop.
    std::filesystem::path countingRom() {
        // Reaches 0x0004 for the first time with HL 0 and the fifth time with HL 4. Each pass
        // stores HL little-endian at 0x8000 and 0x8001.
        return rom(0x4000, {0xF3, 0x21, 0x00, 0x00, 0x23, 0x22, 0x00, 0x80, 0x18, 0xFA});
    }

    struct Result {
        // Starts at -1 so that a path which never sets it stands out; report stays empty when no
        // report file was written.
        int status = -1;
        std::string out, err;
        std::optional<Json> report;
    };
    Result run(const std::filesystem::path& romPath, std::vector<std::string> args) {
        // The ROM and report path go after the caller's arguments, so every run writes its report
        // to the same file in m_dir.
        args.push_back("--rom=" + romPath.string());
        args.push_back("--json=" + (m_dir / "report.json").string());
        // A report from an earlier run in the same test is removed first, so a run that writes
        // none is seen as having none.
        std::filesystem::remove(m_dir / "report.json");
        Result result;
        std::string error;
        auto options = parseHeadlessOptions(args, &error);
        // Options that fail to parse give usage status with the parser's message, and runHeadless
        // is never called.
        if (!options) {
            result.status = kExitUsage;
            result.err = error;
            return result;
        }
        // Plugins are looked up in the test's own directory.
        options->pluginDirectory = m_dir;
        std::ostringstream out, err;
        result.status = runHeadless(*options, out, err);
        result.out = out.str();
        result.err = err.str();
        // The report is parsed only if it was written; text that is not exactly one JSON value
        // fails the test and leaves report empty.
        if (std::filesystem::exists(m_dir / "report.json")) {
            std::ifstream in(m_dir / "report.json");
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            result.report = JsonReader(text).read();
            EXPECT_TRUE(result.report) << "not JSON:\n" << text;
        }
        return result;
    }
    static double number(const Result& r, const char* key) {
        // Gives -1 when the report or key is absent, so the expectation that follows fails with a
        // visible value instead of a crash; text() does the same with "(missing)".
        const Json* value = r.report ? member(*r.report, key) : nullptr;
        return value ? value->number : -1;
    }
    static std::string text(const Result& r, const char* key) {
        const Json* value = r.report ? member(*r.report, key) : nullptr;
        return value ? value->string : "(missing)";
    }

    std::filesystem::path m_dir;
};

TEST_F(HeadlessScript, UntilPcStopsAtTheCountedPass) {
    // The stop on the fifth arrival at 0x0004 comes after four INC HL, so PC is 4 and HL is 4;
    // this 16K ROM is run as model 48.
    const Result r = run(countingRom(), {"--until-pc=0x0004:5"});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    ASSERT_TRUE(r.report);
    expectSchema(*r.report);
    EXPECT_EQ(text(r, "stop"), "pc");
    EXPECT_EQ(text(r, "condition"), "--until-pc=0x0004:5");
    EXPECT_EQ(number(r, "registers.pc"), 4);
    EXPECT_EQ(number(r, "registers.hl"), 4);
    EXPECT_EQ(number(r, "exit_status"), 0);
    EXPECT_EQ(number(r, "model"), 48);
}

TEST_F(HeadlessScript, LimitRunningOutIsStatusThree) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* stop;
        double frames;
    };
    // Each row gives arguments, expected status, stop kind and frames. Running out of
    // --max-frames, or of the default 250 frames when neither --frames nor --max-frames is given,
    // is kExitLimit. --frames ends with success even when an until condition never held. In the
    // last row the byte at 0x8001 is HL's high byte, which first reads 0x10 when HL reaches
    // 0x1000.
    const Case cases[] = {
        {{"--until-memory=0x9000=1", "--max-frames=20"}, kExitLimit, "max-frames", 20},
        {{"--until-text=never", "--max-frames=7"}, kExitLimit, "max-frames", 7},
        {{"--until-memory=0x9000=1"}, kExitLimit, "max-frames", 250},
        {{"--max-frames=9"}, kExitLimit, "max-frames", 9},
        {{"--until-memory=0x9000=1", "--frames=20"}, kExitSuccess, "frames", 20},
        {{"--frames=12"}, kExitSuccess, "frames", 12},
        {{"--until-memory=0x8001=0x10", "--max-frames=20"}, kExitSuccess, "memory", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result r = run(countingRom(), c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_TRUE(r.report);
        expectSchema(*r.report);
        EXPECT_EQ(text(r, "stop"), c.stop);
        EXPECT_EQ(number(r, "frames"), c.frames);
        EXPECT_EQ(number(r, "exit_status"), c.status);
        // tstates must be within 40 of (frames - 1) × 70112; for 20 frames that is 19 × 70112 =
        // 1332128.
        EXPECT_NEAR(number(r, "tstates"), (c.frames - 1) * 70112, 40);
        // Running out of a limit writes exactly one line to stderr.
        if (c.status == kExitLimit)
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// On the 128K model a bank poke lands in its bank whatever is paged: bank 3 is not paged in here.
TEST_F(HeadlessScript, BankPokesLandInTheirBank) {
    // A 32K ROM, run here as the 128K model.
    const auto loop = rom(0x8000, {0xF3, 0x18, 0xFE}); // DI; JR $
    // Two bytes are poked into bank 3 from 0xC000, and the stop on 3:1 reading 0x66 places the
    // second byte at bank offset 1. --screen-text also prints the screen rows on stdout.
    const Result r = run(
        loop, {"--poke=3:0xC000=0x55,0x66", "--until-memory=3:1=0x66", "--max-frames=5", "--screen-text"});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(text(r, "stop"), "memory");
    EXPECT_EQ(number(r, "frames"), 1);
    // Bank 7 is paged at the stop, so the poke reached bank 3 without it being paged in.
    EXPECT_EQ(number(r, "paging.ram_bank"), 7);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24) << r.out;
    // A second run without the poke: the RAM digests must differ because of bank 3, while the
    // screen digest must stay the same.
    const Result plain = run(loop, {"--max-frames=1"});
    EXPECT_NE(text(r, "ram_sha256"), text(plain, "ram_sha256"));
    EXPECT_EQ(text(r, "screen_sha256"), text(plain, "screen_sha256"));
}

// Sources are assembled in the order given, a later one writing over an earlier one, before the
// run: the ROM jumps to the code they made.
TEST_F(HeadlessScript, SourcesAreAssembledBeforeTheRun) {
    const auto jump = rom(0x4000, {0xC3, 0x00, 0x80}); // JP 8000h
    // LD A,5 fills 8000h and 8001h, so its operand is the byte at 8001h that patch.asm, assembled
    // last, replaces with 7.
    const auto first = source("first.asm", " ORG 8000h\n LD A,5\n LD (9000h),A\n JP 8100h\n");
    // LD HL,1234h fills 8100h to 8102h, so --until-pc=0x8103 stops at the JR just after HL is
    // loaded.
    const auto loop = source("loop.asm", " ORG 8100h\nLOOP LD HL,1234h\n JR LOOP\n");
    const auto patch = source("patch.asm", " ORG 8001h\n DB 7 ; LD A,7\n");
    const Result r = run(jump, {"--asm=" + first.string(), "--asm=" + loop.string(),
                                "--asm=" + patch.string(), "--until-pc=0x8103", "--max-frames=5"});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text(r, "stop"), "pc");
    EXPECT_EQ(number(r, "registers.hl"), 0x1234);
    // The high byte of AF is A: 7 from the patched operand, not 5.
    EXPECT_EQ(int(number(r, "registers.af")) >> 8, 7);
}

// A source that does not assemble, or cannot be read: its messages on stderr as SOURCE:LINE:
// message, status 2, nothing run.
TEST_F(HeadlessScript, SourceErrorsRunNothing) {
    const auto good = source("good.asm", " ORG 8000h\n NOP\n");
    const auto bad = source("bad.asm", " ORG 8000h\n NOP\n BOGUS A\n LD B,1\n");
    // Jumps to a name of non-ASCII bytes that nothing defines; the message must repeat those bytes
    // unchanged.
    const auto cyrillic = source("cyrillic.asm", " ORG 8000h\n JP \xD0\xA6\xD0\x95\xD0\x9B\xD0\xAC\n");
    const auto missing = m_dir / "missing.asm";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // In the second case good.asm assembles, yet the later failure still stops the run. For the
    // missing file only the text up to the colon after the quoted path is compared.
    const Case cases[] = {
        {{"--asm=" + bad.string()}, bad.string() + ":3: Syntax invalid.\n"},
        {{"--asm=" + good.string(), "--asm=" + cyrillic.string()},
         cyrillic.string() + ":2: Name \xD0\xA6\xD0\x95\xD0\x9B\xD0\xAC not defined.\n"},
        {{"--asm=" + missing.string()}, "quillon-headless: --asm: Cannot read '" + missing.string() + "': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = run(countingRom(), c.args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(r.report) << "a report was written";
    }
}

// Bad input found before the run: one line on stderr, status 2, nothing written.
TEST_F(HeadlessScript, BadScriptsRunNothing) {
    // Every case is refused before the run. The cases without notes are a bank in --until-memory
    // on the 48K model, two --until-pc conditions on one address, an address of 65536, above
    // 0xFFFF, and the --until-text value a{2,1}.
    const std::vector<std::vector<std::string>> cases = {
        {"--keys-at=0:a"},                      // frame 0 has passed when the run starts
        {"--keys-at=50:abc", "--keys-at=52:d"}, // 52 is before the keys at 50 have ended
        {"--keys-at=300:a"},                    // after the default 250 frames
        {"--keys-at=30:a", "--max-frames=20"},
        {"--poke=3:0=1"}, // a bank on the 48K model
        {"--until-memory=1:0=1"},
        {"--poke=0xFFFF=1,2"}, // past the end of memory
        {"--until-pc=0x8000", "--until-pc=0x8000:2"},
        {"--poke=65536=1"},
        {"--until-text=a{2,1}"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const Result r = run(countingRom(), args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_FALSE(r.err.empty());
        // Zero or one newline is accepted, because options refused by parseHeadlessOptions come
        // back through run() as the returned message, not as stderr output.
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(r.report) << "a report was written";
    }
}

} // namespace
} // namespace quillon
