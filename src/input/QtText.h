// QtText: the core's UTF-8 text as the windows show it.
#pragma once

#include <QString>

#include <string_view>

namespace quillon {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace quillon
