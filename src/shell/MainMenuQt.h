// MainMenuQt: the main window's menu bar and tool bar built from the tables of MainMenu.
#pragma once

#include "shell/MainMenu.h"

#include <functional>
#include <map>

class QAction;
class QMenuBar;
class QObject;
class QToolBar;

namespace quillon {

// What an entry or button does, by number. An entry without one is shown disabled (its window is
// still to come); check and radio entries flip their own mark before their command runs.
using MenuCommands = std::map<int, std::function<void()>>;

// Fills the menu bar: submenus, separators, the hidden entries, radio groups per submenu, initial
// marks. Returns every entry's action by number (a submenu's is its menu action).
std::map<int, QAction*> buildMainMenu(QMenuBar* bar, const MenuCommands& commands, QObject* owner);

// Fills the tool bar with the buttons, their pictures and tool tips. Returns the actions by number.
std::map<int, QAction*> buildToolBar(QToolBar* bar, const MenuCommands& commands, QObject* owner);

} // namespace quillon
