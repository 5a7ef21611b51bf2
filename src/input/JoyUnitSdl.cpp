// JoyUnitSdl: SDL2 joysticks.
#include "input/JoyUnitSdl.h"

#include <SDL.h>

namespace quillon {

SdlJoysticks::SdlJoysticks() {
    // The window is Qt's, not SDL's: SDL must not drop the sticks' changes for want of focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Also keeps SDL from installing its own signal handlers in a Qt program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // On failure m_initialised stays false, and the destructor, deviceCount and poll then do
    // nothing.
    m_initialised = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
}

SdlJoysticks::~SdlJoysticks() {
    if (!m_initialised)
        return;
    // Joystick 2 goes first, then joystick 1.
    for (int i = 1; i >= 0; --i)
        if (m_devices[std::size_t(i)] != nullptr)
            SDL_JoystickClose(m_devices[std::size_t(i)]);
    // Runs only after every open device has been closed.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

int SdlJoysticks::deviceCount() const {
    // A negative SDL_NumJoysticks, which is an error, counts as no devices.
    return m_initialised ? std::max(0, SDL_NumJoysticks()) : 0;
}

std::vector<JoystickEvent> SdlJoysticks::poll(JoystickPoller& poller) {
    std::vector<JoystickEvent> events;
    if (!m_initialised)
        return events;
    // Updates the stick states that the SDL_JoystickGet* calls below read.
    SDL_JoystickUpdate();
    const auto append = [&events](std::vector<JoystickEvent> more) {
        events.insert(events.end(), more.begin(), more.end());
    };
    for (std::size_t place = 0; place < 2; ++place) {
        SDL_Joystick*& device = m_devices[place];
        // An unplugged device frees its place, with release events so that nothing it held stays
        // down.
        if (device != nullptr && !SDL_JoystickGetAttached(device)) {
            SDL_JoystickClose(device);
            device = nullptr;
            append(poller.releaseAll(int(place) + 1));
        }
    }
    // Devices plugged in since: the first free places, in SDL's order.
    for (int index = 0; index < SDL_NumJoysticks() && (m_devices[0] == nullptr || m_devices[1] == nullptr); ++index) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        bool open = false;
        for (SDL_Joystick* device : m_devices)
            open = open || (device != nullptr && SDL_JoystickInstanceID(device) == id);
        if (open)
            continue;
        SDL_Joystick*& place = m_devices[0] == nullptr ? m_devices[0] : m_devices[1];
        // A failed open leaves the place null, so a later poll tries again.
        place = SDL_JoystickOpen(index);
    }
    for (std::size_t place = 0; place < 2; ++place) {
        SDL_Joystick* device = m_devices[place];
        if (device == nullptr)
            continue;
        std::array<std::int16_t, 2> axes{};
        const int axisCount = SDL_JoystickNumAxes(device);
        // Missing axes stay 0, the centre.
        for (int a = 0; a < 2 && a < axisCount; ++a)
            axes[std::size_t(a)] = SDL_JoystickGetAxis(device, a);
        if (SDL_JoystickNumHats(device) > 0) {
            const Uint8 hat = SDL_JoystickGetHat(device, 0);
            const auto middle = [](std::int16_t v) { return v > -8192 && v < 8192; };
            // The hat acts only while the stick is within a quarter of its range around the
            // centre, so a deflected stick wins, and the hat drives the axes to full extent.
            if (middle(axes[0]) && middle(axes[1])) {
                axes[0] = (hat & SDL_HAT_LEFT) ? std::int16_t(-32768) : (hat & SDL_HAT_RIGHT) ? std::int16_t(32767) : axes[0];
                axes[1] = (hat & SDL_HAT_UP) ? std::int16_t(-32768) : (hat & SDL_HAT_DOWN) ? std::int16_t(32767) : axes[1];
            }
        }
        // A negative button count gives an empty list.
        std::vector<std::uint8_t> buttons(std::size_t(std::max(0, SDL_JoystickNumButtons(device))));
        for (std::size_t b = 0; b < buttons.size(); ++b)
            buttons[b] = SDL_JoystickGetButton(device, int(b));
        // Place 0 is joystick 1, place 1 is joystick 2.
        append(poller.poll(int(place) + 1, axes, buttons));
    }
    return events;
}

} // namespace quillon
