// AsmUnit: the assembler's expression evaluator. Unsigned 16-bit arithmetic with two levels of
// precedence: an operator waits while one of higher priority follows, equal priorities group from
// the left. Operands are numbers (decimal, or hexadecimal when the token holds H or a letter A-F),
// character constants in quotes, "." (the line's address), names from a table, a bracketed
// expression, or a sign or "~" applied to the whole rest of the expression. Errors are reported
// with the messages the assembler lists; evaluation goes on where the rules say so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

using AsmNameTable = std::vector<std::pair<std::string, std::uint16_t>>;

struct AsmOperator {
    std::string_view text;
    int priority;
};
// Index 18 is "no operator recognised" (priority 0).
inline constexpr int kAsmNoOperator = 18;
extern const AsmOperator kAsmOperators[19];

class ExpressionEvaluator {
  public:
    // report receives each message (the assembler prefixes the line number).
    explicit ExpressionEvaluator(std::function<void(const std::string&)> report) : m_report(std::move(report)) {}

    // The address "." stands for, and the pass (in pass 1 a label table gives 0 for every name).
    void setLineAddress(std::uint16_t address) { m_lineAddress = address; }
    void setPass(int pass) { m_pass = pass; }

    // Reads an expression from text at pos (moved past it); false when it is missing or cut short
    // ("Expression missed.", "Argument not found."). labels: names come from the label table.
    bool evaluate(std::string_view text, std::size_t& pos, const AsmNameTable& names, bool labels,
                  std::uint16_t& value);

    std::uint16_t readOperand(std::string_view text, std::size_t& pos, const AsmNameTable& names, bool labels);
    int readOperator(std::string_view text, std::size_t& pos);
    std::uint16_t applyOperator(int op, std::uint16_t a, std::uint16_t b);
    std::uint16_t tokenValue(std::string_view token, const AsmNameTable& names, bool labels);

  private:
    void report(const std::string& message) {
        if (m_report)
            m_report(message);
    }

    std::function<void(const std::string&)> m_report;
    std::uint16_t m_lineAddress = 0;
    int m_pass = 2;
};

} // namespace quillon
