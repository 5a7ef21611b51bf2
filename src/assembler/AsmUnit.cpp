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

// Where a token ends: a blank, an operator or bracket, a terminator, or "!=" and "~=" (3!=4 is an
// inequality, not the token "3!").
bool tokenEnd(std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (blank(c))
        return true;
    switch (c) {
    case '%': case '&': case '(': case ')': case '*': case '+': case ',': case '-': case '/': case ';': case '<':
    case '=': case '>': case '\\': case '^': case '|':
        return true;
    case '!':
    case '~':
        return pos + 1 < text.size() && text[pos + 1] == '=';
    default:
        return false;
    }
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
    m_depth = 0;
    return readExpression(text, pos, names, labels, 0, value);
}

// Precedence climbing: an operator takes as its right side everything that binds tighter than
// itself, so operators of one priority group from the left and any number of levels nest.
bool ExpressionEvaluator::readExpression(std::string_view text, std::size_t& pos, const AsmNameTable& names,
                                         bool labels, int minPriority, std::uint16_t& value) {
    if (!ReadOperand(text, pos, names, labels, value))
        return false;
    while (true) {
        skipBlanks(text, pos);
        if (pos >= text.size() || terminator(text[pos]))
            return true;
        const std::size_t at = pos;
        const int op = ReadOperator(text, pos);
        // What follows is no operator: the expression ends here and the caller judges the rest.
        if (op == kAsmNoOperator)
            return true;
        if (kAsmOperators[op].priority < minPriority) {
            pos = at;
            return true;
        }
        skipBlanks(text, pos);
        if (pos >= text.size()) {
            report("Argument not found.");
            return false;
        }
        std::uint16_t right = 0;
        if (!readExpression(text, pos, names, labels, kAsmOperators[op].priority + 1, right))
            return false;
        value = ApplyOperator(op, value, right);
    }
}

bool ExpressionEvaluator::ReadOperand(std::string_view text, std::size_t& pos, const AsmNameTable& names,
                                      bool labels, std::uint16_t& value) {
    value = 0;
    skipBlanks(text, pos);
    if (pos >= text.size()) {
        report("Argument not found.");
        return false;
    }
    const char c = text[pos];
    switch (c) {
    case '(':
    case '-':
    case '+':
    case '~': {
        // Each bracket and sign nests one level deeper; a line of thousands of them must not use up
        // the stack.
        if (m_depth >= kAsmMaxNesting) {
            report(std::string(kAsmTooComplex));
            return false;
        }
        ++m_depth;
        ++pos;
        bool read = false;
        if (c == '(') {
            read = readExpression(text, pos, names, labels, 0, value);
            if (read) {
                skipBlanks(text, pos);
                if (pos < text.size() && text[pos] == ')')
                    ++pos;
                else
                    report("No bracket \")\"");
            }
        } else {
            // A sign or "~" takes the operand after it, not the rest of the expression.
            read = ReadOperand(text, pos, names, labels, value);
            if (c == '-')
                value = std::uint16_t(0x10000 - value);
            else if (c == '~')
                value = std::uint16_t(~value);
        }
        --m_depth;
        return read;
    }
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
        while (pos < text.size() && !tokenEnd(text, pos))
            ++pos;
        value = TokenValue(text.substr(start, pos - start), names, labels);
        return true;
    }
    default:
        break;
    }
    if (!tokenStart(static_cast<unsigned char>(c))) {
        report(std::string("Unknown char '") + c + "'");
        return false;
    }
    const std::size_t start = pos++;
    while (pos < text.size() && !tokenEnd(text, pos))
        ++pos;
    value = TokenValue(text.substr(start, pos - start), names, labels);
    return true;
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
    // The longest operator of the table that stands here: "<=" before "<", "<>" before "<".
    int found = kAsmNoOperator;
    std::size_t length = 0;
    for (int i = 0; i < kAsmNoOperator; ++i) {
        const std::string_view op = kAsmOperators[i].text;
        if (op.size() > length && text.substr(pos, op.size()) == op) {
            found = i;
            length = op.size();
        }
    }
    pos += length;
    return found;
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
