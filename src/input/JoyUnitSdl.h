// JoyUnitSdl: the PC joysticks through SDL2's joystick subsystem. The first two devices SDL lists
// are joysticks 1 and 2; a device unplugged lets go of what it held and frees its place, one
// plugged in while the program runs takes the first free place at the next poll. A hat (the d-pad
// of most game pads) counts as the stick when the stick rests in its middle.
//
// UI thread only: the window polls every 20 ms.
#pragma once

#include "input/JoyUnit.h"

#include <array>
#include <vector>

struct _SDL_Joystick;

namespace quillon {

class SdlJoysticks {
  public:
    SdlJoysticks();
    ~SdlJoysticks();
    SdlJoysticks(const SdlJoysticks&) = delete;
    SdlJoysticks& operator=(const SdlJoysticks&) = delete;

    // false when SDL's joystick subsystem could not start: there are never any devices.
    bool available() const { return m_initialised; }
    // The joysticks SDL knows now.
    int deviceCount() const;
    // Reads both places into the poller: the events of what changed (nothing while the poller is
    // switched off); devices are picked up and let go as they come and go.
    std::vector<JoystickEvent> poll(JoystickPoller& poller);

  private:
    bool m_initialised = false;
    std::array<_SDL_Joystick*, 2> m_devices{};
};

} // namespace quillon
