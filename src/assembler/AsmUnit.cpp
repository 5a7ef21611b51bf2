// AsmUnit: the expression evaluator.
#include "assembler/AsmUnit.h"

#include <algorithm>
#include <cctype>

namespace quillon {

const AsmOperator kAsmOperators[19] = {
    {"+", 50},  {"-", 50},  {"*", 60},  {"/", 60},  {"%", 60},  {"<<", 70}, {">>", 70},
    {"<", 10},  {">", 10},  {"=", 10},  {"<=", 10}, {">=", 10}, {"<>", 10}, {"!=", 10},
    {"~=", 10}, {"&", 40},  {"|", 30},  {"^", 40},  {"", 0},
};

namespace {

bool blank(unsigned char c) {
    return c <= 0x20;
}

bool terminator(char c) {
    return c == ')' || c == ',' || c == ';' || c == '\\';
}

bool cyrillic(unsigned char c) {
    return c == 0xA8 || c == 0xB8 || c >= 0xC0;
}

bool asciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters that start a token in operand position.
bool tokenStart(unsigned char c) {
    return std::isdigit(c) || asciiLetter(c) || c == '!' || c == '#' || c == '$' || c == '&' || c == '.' || c == '_' ||
           c == '@' || cyrillic(c);
}

// Characters that end a token.
bool tokenEnd(unsigned char c) {
    if (blank(c))
        return true;
    switch (c) {
    case '%': case '&': case '(': case ')': case '*': case '+': case ',': case '-': case '/': case ';': case '<':
    case '=': case '>': case '\\': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Characters that begin a name or a number: they end an operator's text.
bool nameOrNumberStart(unsigned char c) {
    return std::isdigit(c) || asciiLetter(c) || c == '!' || c == '$' || c == '_' || c == '@' || cyrillic(c);
}

void skipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && blank(static_cast<unsigned char>(text[pos])))
        ++pos;
}

bool hexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool ExpressionEvaluator::evaluate(std::string_view text, std::size_t& pos, const AsmNameTable& names, bool labels,
                                   std::uint16_t& value) {
    value = 0;
    skipBlanks(text, pos);
    if (pos >= text.size()) {
        report("Expression missed.");
        return false;
    }
    std::uint16_t v1 = ReadOperand(text, pos, names, labels);
    skipBlanks(text, pos);
    if (pos >= text.size() || terminator(text[pos])) {
        value = v1;
        return true;
    }
    int op1 = ReadOperator(text, pos);
    skipBlanks(text, pos);
    if (pos >= text.size()) {
        report("Argument not found.");
        return false;
    }
    std::uint16_t v2 = ReadOperand(text, pos, names, labels);
    while (true) {
        skipBlanks(text, pos);
        // A single character left after the last operand is ignored.
        if (pos + 1 >= text.size() || terminator(text[pos])) {
            value = ApplyOperator(op1, v1, v2);
            return true;
        }
        const int op2 = ReadOperator(text, pos);
        if (kAsmOperators[op1].priority < kAsmOperators[op2].priority) {
            const std::uint16_t v3 = ReadOperand(text, pos, names, labels);
            v2 = ApplyOperator(op2, v2, v3);
            continue;
        }
        v1 = ApplyOperator(op1, v1, v2);
        op1 = op2;
        skipBlanks(text, pos);
        if (pos >= text.size()) {
            report("Argument not found.");
            return false;
        }
        v2 = ReadOperand(text, pos, names, labels);
    }
}

std::uint16_t ExpressionEvaluator::ReadOperand(std::string_view text, std::size_t& pos, const AsmNameTable& names,
                                               bool labels) {
    if (pos >= text.size()) {
        report("Argument not found.");
        return 0;
    }
    const char c = text[pos];
    std::uint16_t value = 0;
    switch (c) {
    case '(':
        ++pos;
        evaluate(text, pos, names, labels, value);
        if (pos < text.size() && text[pos] == ')')
            ++pos;
        else
            report("No bracket \")\"");
        return value;
    case '-':
        ++pos;
        evaluate(text, pos, names, labels, value);
        return std::uint16_t(0x10000 - value);
    case '+':
        ++pos;
        evaluate(text, pos, names, labels, value);
        return value;
    case '~':
        ++pos;
        evaluate(text, pos, names, labels, value);
        return std::uint16_t(~value);
    case '"':
    case '\'': {
        const std::size_t start = pos++;
        while (pos < text.size()) {
            if (text[pos] == c) {
                if (pos + 1 < text.size() && text[pos + 1] == c) {
                    pos += 2; // a doubled quote stands for one
                    continue;
                }
                ++pos;
                break;
            }
            ++pos;
        }
        // Anything up to the end of the token belongs to it (and is reported).
        while (pos < text.size() && !tokenEnd(static_cast<unsigned char>(text[pos])))
            ++pos;
        return TokenValue(text.substr(start, pos - start), names, labels);
    }
    default:
        break;
    }
    if (!tokenStart(static_cast<unsigned char>(c))) {
        report(std::string("Unknown char '") + c + "'");
        return 0;
    }
    const std::size_t start = pos++;
    while (pos < text.size() && !tokenEnd(static_cast<unsigned char>(text[pos])))
        ++pos;
    return TokenValue(text.substr(start, pos - start), names, labels);
}

std::uint16_t ExpressionEvaluator::TokenValue(std::string_view token, const AsmNameTable& names, bool labels) {
    if (token.empty()) {
        report("Invalid empty value.");
        return 0;
    }
    if (token == ".")
        return m_lineAddress;
    const char first = token[0];
    if (first == '"' || first == '\'') {
        std::string chars;
        std::size_t i = 1;
        bool closed = false;
        for (; i < token.size(); ++i) {
            if (token[i] == first) {
                if (i + 1 < token.size() && token[i + 1] == first) {
                    chars += first;
                    ++i;
                    continue;
                }
                closed = true;
                ++i;
                break;
            }
            chars += token[i];
        }
        if (chars.size() > 2) {
            // Two characters at the most: what follows them is neither closed nor allowed.
            report("String literal not enclosed.");
            report("Illegal characters " + std::string(token.substr(std::min<std::size_t>(3, token.size()))) +
                   " after cloasing (" + first + ")");
        } else if (!closed) {
            report("String literal not enclosed.");
        } else if (i < token.size()) {
            report("Illegal characters " + std::string(token.substr(i)) + " after cloasing (" + first + ")");
        }
        if (chars.empty())
            return 0;
        const auto code = [](char ch) { return std::uint16_t(static_cast<unsigned char>(ch)); };
        return chars.size() == 1 ? code(chars[0]) : std::uint16_t(code(chars[0]) << 8 | code(chars[1]));
    }
    if (std::isdigit(static_cast<unsigned char>(first))) {
        bool hex = false;
        for (char ch : token) {
            if (ch == 'H' || ch == 'h' || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'))
                hex = true;
        }
        unsigned value = 0;
        for (char ch : token) {
            if (hex ? !hexDigit(ch) : !std::isdigit(static_cast<unsigned char>(ch)))
                break;
            const int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(ch) - 'A' + 10;
            value = (value * (hex ? 16 : 10) + unsigned(digit)) & 0xFFFFFFu;
        }
        return std::uint16_t(value);
    }
    if (labels && m_pass == 1)
        return 0;
    for (const auto& [name, value] : names) {
        if (name == token)
            return value;
    }
    report("Name " + std::string(token) + " not defined.");
    return 0;
}

int ExpressionEvaluator::ReadOperator(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) {
        report("No operation defined.");
        return kAsmNoOperator;
    }
    const std::size_t start = pos++;
    while (pos < text.size() && !blank(static_cast<unsigned char>(text[pos])) &&
           !nameOrNumberStart(static_cast<unsigned char>(text[pos])))
        ++pos;
    const std::string_view op = text.substr(start, pos - start);
    for (int i = 0; i < kAsmNoOperator; ++i) {
        if (kAsmOperators[i].text == op)
            return i;
    }
    return kAsmNoOperator;
}

std::uint16_t ExpressionEvaluator::ApplyOperator(int op, std::uint16_t a, std::uint16_t b) {
    switch (op) {
    case 0: return std::uint16_t(a + b);
    case 1: return std::uint16_t(a - b);
    case 2: return std::uint16_t(a * b);
    case 3:
    case 4:
        if (b == 0) {
            report("Zerodivide.");
            return a;
        }
        return op == 3 ? std::uint16_t(a / b) : std::uint16_t(a % b);
    case 5: return std::uint16_t(std::uint32_t(a) << (b % 32));
    case 6: return std::uint16_t((b % 32) >= 16 ? 0 : a >> (b % 32));
    case 7: return a < b ? 0xFFFF : 0;
    case 8: return a > b ? 0xFFFF : 0;
    case 9: return a == b ? 0xFFFF : 0;
    case 10: return a <= b ? 0xFFFF : 0;
    case 11: return a >= b ? 0xFFFF : 0;
    case 12:
    case 13:
    case 14: return a != b ? 0xFFFF : 0;
    case 15: return a & b;
    case 16: return a | b;
    case 17: return a ^ b;
    default:
        report("Illegal operation.");
        return a;
    }
}

} // namespace quillon
