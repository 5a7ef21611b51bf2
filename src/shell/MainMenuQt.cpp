// MainMenuQt: the main window's menu bar and tool bar built from the tables of MainMenu.
#include "shell/MainMenuQt.h"

#include "shell/IconsQt.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <vector>

namespace quillon {

std::map<int, QAction*> buildMainMenu(QMenuBar* bar, const MenuCommands& commands, QObject* owner) {
    std::map<int, QAction*> actions;
    // The open submenus; an empty stack adds to the bar itself. Each level has its radio group.
    std::vector<QMenu*> menus;
    std::vector<QActionGroup*> groups{nullptr};
    auto bind = [&](QAction* action, int number) {
        actions[number] = action;
        const auto command = commands.find(number);
        if (command == commands.end()) {
            action->setEnabled(false);
            return;
        }
        QObject::connect(action, &QAction::triggered, owner, [run = command->second] { run(); });
    };
    for (const MenuEntry& entry : mainMenuEntries()) {
        const QString text = QString::fromStdString(menuText(entry.caption));
        switch (entry.kind) {
        case MenuKind::Submenu: {
            QMenu* menu = menus.empty() ? bar->addMenu(text) : menus.back()->addMenu(text);
            actions[entry.number] = menu->menuAction();
            menus.push_back(menu);
            groups.push_back(nullptr);
            break;
        }
        case MenuKind::End:
            menus.pop_back();
            groups.pop_back();
            break;
        case MenuKind::Separator:
            if (!menus.empty())
                actions[entry.number] = menus.back()->addSeparator();
            break;
        case MenuKind::Command:
        case MenuKind::Check:
        case MenuKind::Radio: {
            QAction* action = menus.empty() ? bar->addAction(text) : menus.back()->addAction(text);
            if (entry.kind != MenuKind::Command) {
                action->setCheckable(true);
                action->setChecked(entry.marked);
            }
            if (entry.kind == MenuKind::Radio) {
                if (!groups.back())
                    groups.back() = new QActionGroup(owner);
                groups.back()->addAction(action);
            }
            action->setVisible(!entry.hidden);
            bind(action, entry.number);
            break;
        }
        }
    }
    return actions;
}

std::map<int, QAction*> buildToolBar(QToolBar* bar, const MenuCommands& commands, QObject* owner) {
    std::map<int, QAction*> actions;
    for (const ToolButton& button : mainToolButtons()) {
        if (button.kind == ButtonKind::Separator) {
            actions[button.number] = bar->addSeparator();
            continue;
        }
        const QString tip = QString::fromUtf8(button.tip.data(), qsizetype(button.tip.size()));
        QAction* action = bar->addAction(toolbarIcon(button.image), tip);
        action->setToolTip(tip);
        action->setCheckable(button.kind == ButtonKind::Check);
        actions[button.number] = action;
        const auto command = commands.find(button.number);
        if (command == commands.end())
            action->setEnabled(false);
        else
            QObject::connect(action, &QAction::triggered, owner, [run = command->second] { run(); });
    }
    return actions;
}

} // namespace quillon
