// AsmUnit: the Z80 assembler that writes into the machine's memory, and its expression evaluator.
//
// The instruction set is one pattern text (kAsmPatternText): entries "pattern : code" in order, the
// first pattern that matches a source statement wins. In a pattern {a\b=c\\d}_v lists alternatives
// whose index goes to variable v (b=c: synonyms sharing an index; an empty alternative keeps its
// index unused), #_v is an operand expression, %_v a relative jump target, [lo..hi] after an
// operand's variable the range its value must lie in (read as signed when lo is negative: bit
// numbers 0..7, index displacements -128..127), and a blank stands for any number of blanks. A code
// is a list of byte expressions over those variables, or "!" and the message for a combination that
// is refused. Around the patterns sit labels in column 1, the directives ORG (with a RAM or ROM bank
// clause and a second, storing address), EQU, DEFB (also DB, DEFM), DEFW (DW) and DEFS (DS), and two
// passes: the first collects labels, the second produces the bytes.
//
// The expression evaluator: unsigned 16-bit arithmetic. Operators bind by their priority in
// kAsmOperators, those of one priority group from the left; a sign or "~" applies to the operand
// after it. Operands are numbers (decimal 12 or 12d; hexadecimal 0FFh, 0x1F, $1F, #1F or digits
// with a letter A-F; binary %0101 or 0101b; octal 17q or 17o), character constants in quotes, "."
// or "$" (the line's address), names from a table, or a bracketed expression. Blanks may stand between any
// two tokens. Errors are reported with the messages the assembler lists; evaluation goes on where the rules
// say so.
#pragma once

#include "assembler/AsmSourceText.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

class BankedMemory;

using AsmNameTable = std::vector<std::pair<std::string, std::uint16_t>>;

struct AsmOperator {
    std::string_view text;
    int priority;
};
// Index 18 is "no operator recognised" (priority 0).
inline constexpr int kAsmNoOperator = 18;
extern const AsmOperator kAsmOperators[19];

// Brackets and signs nested deeper than this end the evaluation with kAsmTooComplex.
inline constexpr int kAsmMaxNesting = 100;
inline constexpr std::string_view kAsmTooComplex = "Expression too complex.";

class ExpressionEvaluator {
  public:
    // report receives each message (the assembler prefixes the line number).
    explicit ExpressionEvaluator(std::function<void(const std::string&)> report) : m_report(std::move(report)) {}

    // The address "." stands for, and the pass (in pass 1 a label not yet in the table is 0, without
    // a message).
    void setLineAddress(std::uint16_t address) { m_lineAddress = address; }
    void setPass(int pass) { m_pass = pass; }
    // Told the index of every label read from the label table.
    void setLabelRead(std::function<void(std::size_t)> labelRead) { m_labelRead = std::move(labelRead); }

    // Reads an expression from text at pos (moved past it); false when it is missing or cut short
    // ("Expression missed.", "Argument not found."). labels: names come from the label table. The
    // expression ends at a terminator ) , ; \ or the end, or before anything that is no operator.
    bool evaluate(std::string_view text, std::size_t& pos, const AsmNameTable& names, bool labels,
                  std::uint16_t& value);

    // One operand at pos, after blanks; false when there is none (reported).
    bool ReadOperand(std::string_view text, std::size_t& pos, const AsmNameTable& names, bool labels,
                     std::uint16_t& value);
    // The longest operator of the table at pos, moved past it; kAsmNoOperator (pos kept) when none.
    int ReadOperator(std::string_view text, std::size_t& pos);
    std::uint16_t ApplyOperator(int op, std::uint16_t a, std::uint16_t b);
    std::uint16_t TokenValue(std::string_view token, const AsmNameTable& names, bool labels);

  private:
    void report(const std::string& message) {
        if (m_report)
            m_report(message);
    }

    bool readExpression(std::string_view text, std::size_t& pos, const AsmNameTable& names, bool labels,
                        int minPriority, std::uint16_t& value);

    std::function<void(const std::string&)> m_report;
    std::function<void(std::size_t)> m_labelRead;
    std::uint16_t m_lineAddress = 0;
    int m_pass = 2;
    int m_depth = 0;
};

// The instruction patterns as one text, entries in their order of trial.
extern const std::string_view kAsmPatternText;

struct AsmPattern {
    std::string pattern;
    std::string code;
};
using AsmPatterns = std::vector<AsmPattern>;
// Splits a pattern text into its entries: up to ":" the pattern, up to ";" the code, both trimmed.
AsmPatterns buildAsmPatterns(std::string_view text = kAsmPatternText);

// "Syntax invalid." when the line's label is an instruction's word: the instruction was most likely
// meant to be indented.
inline constexpr std::string_view kAsmColumnOneHint =
    "Syntax invalid. (an instruction in column 1 is read as a label; indent it)";

// One line of the message list: the text as listed ("   12: Syntax invalid.") and the source line
// it names, counted from 1; 0 for the success line. message is the text without the line number.
struct AsmMessage {
    int line = 0;
    std::string text;
    std::string message;
};

// The assembler behind the editor window. It runs on the UI thread and touches the memory only while
// the machine is parked; the window pauses it first.
class Assembler {
  public:
    Assembler() : m_patterns(buildAsmPatterns()) {}

    const AsmPatterns& patterns() const { return m_patterns; }

    // One run over the source lines: pass 1 collects the labels; with write, pass 2 assembles and, if
    // it reported no error, stores the bytes into memory and appends the success line ("*** Compiled
    // successful, last ADDR = 8003H"). Errors are appended to messages. True when the run reported no
    // error; the window then refreshes a visible debugger.
    // The source is Windows-1251 bytes; unmapped lists the characters that had no code there (each
    // an error unless it stands in a comment). Messages quote the source in the same bytes.
    bool CompileSource(std::string_view source, BankedMemory& memory, bool write,
                       std::vector<AsmMessage>& messages,
                       const std::vector<AsmUnmappedChar>& unmapped = {}) const;

    // The compile command: the message list cleared, a check run (pass 1 only), then the writing run
    // only if the check succeeded.
    bool compile(std::string_view source, BankedMemory& memory, std::vector<AsmMessage>& messages,
                 const std::vector<AsmUnmappedChar>& unmapped = {}) const;
    bool compile(const AsmSourceBytes& source, BankedMemory& memory,
                 std::vector<AsmMessage>& messages) const {
        return compile(source.bytes, memory, messages, source.unmapped);
    }

  private:
    AsmPatterns m_patterns;
};

} // namespace quillon
