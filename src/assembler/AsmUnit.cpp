// AsmUnit: the expression evaluator.
#include "assembler/AsmUnit.h"

#include <algorithm>
#include <cctype>
#include <optional>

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

// A digit's value, or -1 when the character is no digit of base.
int digitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    return value >= 0 && unsigned(value) < base ? value : -1;
}

std::optional<unsigned> digitsValue(std::string_view digits, unsigned base) {
    if (digits.empty())
        return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = (value * base + unsigned(digit)) & 0xFFFFFFu;
    }
    return value;
}

bool prefixedHex(std::string_view token) {
    return token.size() > 1 && (token[0] == '$' || token[0] == '#');
}

// A token that must be a number: it starts with a digit or with "%" (binary, in operand position),
// or it is "$" or "#" followed by a digit or by hex digits only ($FF; $LOOP stays a name).
bool numberToken(std::string_view token) {
    if (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '%')
        return true;
    return prefixedHex(token) &&
           (std::isdigit(static_cast<unsigned char>(token[1])) || digitsValue(token.substr(1), 16));
}

// The number forms, all wrapping to 16 bits:
//   decimal  12, 12d        hexadecimal  0FFh, 0x1F, $1F, #1F, and digits with a letter A-F (1F, 0C6)
//   binary   %0101, 0101b   octal        17q, 17o
// A trailing b or d is a suffix only after binary or decimal digits: 0101b is 5 and 10d is 10, while
// 12B, 0CD and 1Bh stay hexadecimal. Nothing when a character is no digit of the form.
std::optional<unsigned> numberValue(std::string_view token) {
    if (prefixedHex(token))
        return digitsValue(token.substr(1), 16);
    if (token[0] == '%')
        return digitsValue(token.substr(1), 2);
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        return digitsValue(token.substr(2), 16);
    const std::string_view body = token.substr(0, token.size() - 1);
    switch (token.back()) {
    case 'H':
    case 'h':
        return digitsValue(body, 16);
    case 'Q':
    case 'q':
    case 'O':
    case 'o':
        return digitsValue(body, 8);
    case 'B':
    case 'b':
        if (const auto binary = digitsValue(body, 2))
            return binary;
        break;
    case 'D':
    case 'd':
        if (const auto decimal = digitsValue(body, 10))
            return decimal;
        break;
    default:
        break;
    }
    if (const auto decimal = digitsValue(token, 10))
        return decimal;
    return digitsValue(token, 16);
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
    // "%" in operand position starts a binary number; after an operand it is the remainder.
    if (!tokenStart(static_cast<unsigned char>(c)) && c != '%') {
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
    if (token == "." || token == "$")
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
    if (numberToken(token)) {
        if (const std::optional<unsigned> number = numberValue(token))
            return std::uint16_t(*number);
        report("Incorrect number " + std::string(token));
        return 0;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].first == token) {
            if (labels && m_labelRead)
                m_labelRead(i);
            return names[i].second;
        }
    }
    // Pass 1 meets labels before their definition: 0 for now, pass 2 has them.
    if (labels && m_pass == 1)
        return 0;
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
