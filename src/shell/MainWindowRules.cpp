// MainWindowRules: what the main window computes without the toolkit.
#include "shell/MainWindowRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon {

Captions makeCaptions(std::string_view modelText, std::string_view fileText, std::string_view statusText) {
    Captions c;
    c.title = std::string(kProgramTitle) + std::string(modelText) + std::string(fileText);
    c.caption = c.title + std::string(statusText);
    c.trayTip = c.title;
    return c;
}

std::string fileTextFor(const std::filesystem::path& file) {
    // The name alone: a long folder path would push the model out of the title.
    return ": " + file.filename().string();
}

int speedEntry(int kHz) {
    for (std::size_t i = 0; i < kSpeeds.size(); ++i)
        if (kSpeeds[i] == kHz)
            return int(i);
    return -1;
}

int firstStartScale(int workAreaHeight, int border) {
    return std::max(1, workAreaHeight / 2 / (192 + 2 * border));
}

int fastSwitchSpeed(int kHz, bool alt) {
    if (alt)
        return kHz == 1750 ? 28000 : 1750;
    return kHz == 3500 ? 7000 : 3500;
}

AreaSize scaledArea(int scale, int border) {
    return {scale * (256 + 2 * border), scale * (192 + 2 * border)};
}

int reducedScale(int width, int border) {
    return width > 512 + 4 * border ? 2 : 1;
}

int increasedScale(int width, int border, int desktopHeight) {
    return width < 512 + 4 * border || desktopHeight < 768 ? 2 : 3;
}

AreaSize areaForBorder(AreaSize current, int oldBorder, int newBorder) {
    const double sx = double(current.width) / (256 + 2 * oldBorder);
    const double sy = double(current.height) / (192 + 2 * oldBorder);
    return {int(std::lround((256 + 2 * newBorder) * sx)), int(std::lround((192 + 2 * newBorder) * sy))};
}

AreaSize proportionalArea(AreaSize proposed, int border, bool verticalEdgeDragged) {
    const double kx = double(proposed.width) / (256 + 2 * border);
    const double ky = double(proposed.height) / (192 + 2 * border);
    if (kx == ky)
        return proposed;
    if (verticalEdgeDragged)
        return {int(std::lround((256 + 2 * border) * ky)), proposed.height};
    return {proposed.width, int(std::lround((192 + 2 * border) * kx))};
}

std::string customRomMessage(const RomLoadError& error) {
    if (error.kind == RomLoadError::Kind::WrongSize)
        return kMsgRomWrongSize;
    return "Can not load file " + error.path.string() + "\r\nError " + std::to_string(error.code) + ": " +
           std::strerror(error.code);
}

} // namespace quillon
