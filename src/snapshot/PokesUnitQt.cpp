// PokesUnitQt: the "Pokes" window and the category icons.
#include "snapshot/PokesUnitQt.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace quillon {

QIcon pokeCategoryIcon(int category) {
    // A coloured tile with a short mark per category: lives, ammo, energy, bombs, fuel, money,
    // time, weapons, weight, flares, daylight, luck, shield, level, keys, boots, oxygen, heat.
    struct Look {
        const char* mark;
        QRgb colour;
    };
    static const std::array<Look, 18> looks{{
        {"\u2665", 0xD03030}, {"A", 0x806020}, {"E", 0xE0A000}, {"B", 0x404040}, {"F", 0x208020},
        {"$", 0x20A040},      {"T", 0x3060C0}, {"W", 0x707070}, {"kg", 0x806040}, {"Fl", 0xE06000},
        {"D", 0xC0A000},      {"L", 0x20A0A0}, {"S", 0x3040A0}, {"Lv", 0x8030A0}, {"K", 0xA08000},
        {"J", 0x604020},      {"O2", 0x2080C0}, {"\u00B0", 0xC02020},
    }};
    if (category < 0 || category >= int(looks.size()))
        return {};
    static std::array<QIcon, 18> icons;
    QIcon& icon = icons[std::size_t(category)];
    if (icon.isNull()) {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(looks[std::size_t(category)].colour));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        const QString mark = QString::fromUtf8(looks[std::size_t(category)].mark);
        QFont font = p.font();
        font.setPixelSize(mark.size() > 1 ? 8 : 11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, mark);
        p.end();
        icon = QIcon(pixmap);
    }
    return icon;
}

PokesWindow::PokesWindow(PokeSet& pokes, MemoryAccess access, QWidget* parent)
    : QDialog(parent), m_pokes(pokes), m_access(std::move(access)) {
    setWindowTitle("Pokes");
    auto* outer = new QVBoxLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    // Tab goes from control to control; the area scrolls to the one that has the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(m_scroll, 1);
    m_skipped = new QLabel(this);
    m_skipped->setWordWrap(true);
    outer->addWidget(m_skipped);
    auto* bottom = new QHBoxLayout;
    m_dec = new QRadioButton("Dec", this);
    m_hexButton = new QRadioButton("Hex", this);
    m_dec->setChecked(true);
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    bottom->addWidget(m_dec);
    bottom->addWidget(m_hexButton);
    bottom->addStretch(1);
    bottom->addWidget(m_ok);
    outer->addLayout(bottom);
    connect(m_hexButton, &QRadioButton::toggled, this, [this](bool on) { setHex(on); });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::hide);
    resize(420, 360);
    rebuild();
}

PokesWindow::~PokesWindow() {
    // An edit losing its focus while the children go must not reach this part of the window.
    for (const Panel& panel : m_panels)
        for (const Row& row : panel.rows)
            QObject::disconnect(row.value, nullptr, this, nullptr);
}

QString PokesWindow::number(long value, int hexDigits) const {
    return m_hex ? QString("%1").arg(value, hexDigits, 16, QChar('0')).toUpper() : QString::number(value);
}

void PokesWindow::rebuild() {
    m_panels.clear();
    m_content = new QWidget;
    // The trainers come first in the Tab order, in their order, then Dec, Hex and OK.
    QWidget* previous = nullptr;
    const auto inTabOrder = [&previous](QWidget* next) {
        if (previous != nullptr)
            QWidget::setTabOrder(previous, next);
        previous = next;
    };
    m_layout = new QVBoxLayout(m_content);
    std::vector<Trainer>& trainers = m_pokes.trainers();
    for (std::size_t t = 0; t < trainers.size(); ++t) {
        const Trainer& trainer = trainers[t];
        auto* frame = new QFrame(m_content);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* panel = new QVBoxLayout(frame);
        Panel built;
        built.box = new QCheckBox(QString::fromStdString(trainer.name), frame);
        if (trainer.category >= 0)
            built.box->setIcon(pokeCategoryIcon(trainer.category));
        panel->addWidget(built.box);
        inTabOrder(built.box);
        connect(built.box, &QCheckBox::toggled, this, [this, t](bool on) {
            if (!m_refreshing)
                switchTrainer(t, on);
        });
        for (std::size_t p = 0; p < trainer.pokes.size(); ++p) {
            const Poke& poke = trainer.pokes[p];
            auto* row = new QHBoxLayout;
            Row r;
            row->addWidget(new QLabel("Bank:", frame));
            r.bank = new QLabel(frame);
            row->addWidget(r.bank);
            row->addWidget(new QLabel("Addr:", frame));
            r.address = new QLabel(frame);
            row->addWidget(r.address);
            r.value = new QLineEdit(frame);
            r.value->setMaximumWidth(48);
            r.value->setReadOnly(!poke.userChosen());
            row->addWidget(r.value);
            inTabOrder(r.value);
            if (poke.userChosen()) {
                auto* down = new QToolButton(frame);
                down->setArrowType(Qt::DownArrow);
                auto* up = new QToolButton(frame);
                up->setArrowType(Qt::UpArrow);
                row->addWidget(down);
                row->addWidget(up);
                inTabOrder(down);
                inTabOrder(up);
                connect(down, &QToolButton::clicked, this, [this, t, p] { stepValue(t, p, -1); });
                connect(up, &QToolButton::clicked, this, [this, t, p] { stepValue(t, p, +1); });
                connect(r.value, &QLineEdit::editingFinished, this, [this, t, p] { valueEdited(t, p); });
            }
            row->addWidget(new QLabel("Off:", frame));
            r.restore = new QLabel(frame);
            row->addWidget(r.restore);
            row->addWidget(new QLabel("Now:", frame));
            r.now = new QLabel(frame);
            row->addWidget(r.now);
            row->addStretch(1);
            panel->addLayout(row);
            built.rows.push_back(r);
        }
        m_layout->addWidget(frame);
        m_panels.push_back(std::move(built));
    }
    m_layout->addStretch(1);
    m_scroll->setWidget(m_content);
    inTabOrder(m_dec);
    inTabOrder(m_hexButton);
    inTabOrder(m_ok);
    const QString skipped = QString::fromStdString(skippedPokeLinesText(m_pokes.skippedLines()));
    m_skipped->setText(skipped);
    m_skipped->setVisible(!skipped.isEmpty());
    showNumbers();
}

void PokesWindow::showNumbers() {
    const std::vector<Trainer>& trainers = m_pokes.trainers();
    for (std::size_t t = 0; t < m_panels.size() && t < trainers.size(); ++t) {
        for (std::size_t p = 0; p < m_panels[t].rows.size(); ++p) {
            const Poke& poke = trainers[t].pokes[p];
            const Row& r = m_panels[t].rows[p];
            r.bank->setText(QString::number(poke.bank));
            r.address->setText(number(poke.address, 4));
            r.value->setText(number(poke.userChosen() ? poke.byte : poke.value, 2));
            r.restore->setText(number(poke.restore, 2));
        }
    }
}

void PokesWindow::setHex(bool on) {
    m_hex = on;
    if (m_hexButton->isChecked() != on)
        (on ? m_hexButton : m_dec)->setChecked(true);
    showNumbers();
    refresh();
}

void PokesWindow::refresh() {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    m_access([&](PokeMemory& memory) {
        m_refreshing = true;
        for (std::size_t t = 0; t < m_panels.size() && t < trainers.size(); ++t) {
            const TrainerState state = PokeSet::state(trainers[t], memory);
            Panel& panel = m_panels[t];
            panel.box->setChecked(state == TrainerState::On);
            // Neither on nor off: the game or the user changed some of the bytes.
            panel.box->setStyleSheet(state == TrainerState::Mixed ? "color: red" : "");
            for (std::size_t p = 0; p < panel.rows.size(); ++p) {
                const Poke& poke = trainers[t].pokes[p];
                panel.rows[p].now->setText(number(memory.read(poke.bank, poke.address), 2));
            }
        }
        m_refreshing = false;
    });
    showNumbers();
}

void PokesWindow::switchTrainer(std::size_t trainer, bool on) {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    if (trainer >= trainers.size())
        return;
    m_access([&](PokeMemory& memory) {
        if (on)
            PokeSet::switchOn(trainers[trainer], memory);
        else
            PokeSet::switchOff(trainers[trainer], memory);
    });
    refresh();
}

void PokesWindow::valueEdited(std::size_t trainer, std::size_t poke) {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    if (trainer >= trainers.size() || poke >= trainers[trainer].pokes.size())
        return;
    bool ok = false;
    const long typed = m_panels[trainer].rows[poke].value->text().trimmed().toLong(&ok, m_hex ? 16 : 10);
    if (!ok) {
        showNumbers(); // not a number: the old value stands
        return;
    }
    // A new byte takes effect at once: the trainer is written as when it is switched on.
    Trainer& t = trainers[trainer];
    m_access([&](PokeMemory& memory) { PokeSet::setUserByte(t, poke, typed, memory); });
    refresh();
}

void PokesWindow::stepValue(std::size_t trainer, std::size_t poke, int step) {
    std::vector<Trainer>& trainers = m_pokes.trainers();
    if (trainer >= trainers.size() || poke >= trainers[trainer].pokes.size())
        return;
    Trainer& t = trainers[trainer];
    const long next = std::clamp(long(t.pokes[poke].byte) + step, 0L, 255L);
    m_access([&](PokeMemory& memory) { PokeSet::setUserByte(t, poke, next, memory); });
    refresh();
}

QCheckBox* PokesWindow::trainerBox(std::size_t trainer) const {
    return trainer < m_panels.size() ? m_panels[trainer].box : nullptr;
}

QLineEdit* PokesWindow::valueEdit(std::size_t trainer, std::size_t poke) const {
    return trainer < m_panels.size() && poke < m_panels[trainer].rows.size() ? m_panels[trainer].rows[poke].value
                                                                             : nullptr;
}

QLabel* PokesWindow::nowLabel(std::size_t trainer, std::size_t poke) const {
    return trainer < m_panels.size() && poke < m_panels[trainer].rows.size() ? m_panels[trainer].rows[poke].now
                                                                             : nullptr;
}

void PokesWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    refresh();
    // The keys start at the first trainer, unless one of the trainers' controls has the focus.
    QWidget* focus = focusWidget();
    if ((focus == nullptr || !m_content->isAncestorOf(focus)) && !m_panels.empty())
        m_panels.front().box->setFocus();
}

void PokesWindow::keyPressEvent(QKeyEvent* event) {
    // Enter in a value box has set the value (the box reports that itself); it must not reach OK,
    // which would close the window under the user's hands.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && qobject_cast<QLineEdit*>(focusWidget()) != nullptr) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quillon
