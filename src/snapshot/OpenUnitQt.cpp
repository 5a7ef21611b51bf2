// OpenUnitQt: the open window and the wait window.
#include "snapshot/OpenUnitQt.h"

#include "input/QtText.h"
#include "video_sound/VideoOutUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace quillon {

namespace {

// Uppercases byte by byte. The cast to unsigned char keeps bytes above 0x7F from reaching
// std::toupper as negative values, which it does not accept.
std::string upperCase(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Gives the last extension, dot included, in upper case. For example, "game.z80" gives ".Z80" and
// "README" gives "". That is why the checks below compare against ".QSN" and ".ZIP".
std::string extensionOf(const std::string& name) {
    return upperCase(std::filesystem::path(name).extension().string());
}

// The masks between the last parentheses of a type's text: "All supported (*.QSN;*.Z80)".
std::string masksOf(const std::string& text) {
    // Uses the last '(' and the last ')'. For example, "All supported (*.QSN;*.Z80)" gives open 14
    // and close 26, so substr(15, 11) is "*.QSN;*.Z80". A missing or reversed pair gives an empty
    // mask list.
    const std::size_t open = text.rfind('(');
    const std::size_t close = text.rfind(')');
    return open == std::string::npos || close == std::string::npos || close < open
               ? std::string()
               : text.substr(open + 1, close - open - 1);
}

} // namespace

// m_rom and m_palette are kept for previews. The list, the preview and the type box share the
// grid's middle row, which takes the extra height.
OpenDialog::OpenDialog(const PluginHost& host, const std::array<std::uint8_t, 0x8000>& romImage, QWidget* parent)
    : QDialog(parent), m_host(host), m_rom(romImage), m_palette(kDefaultPalette) {
    setWindowTitle("Select File To Open");
    m_icons = new QFileIconProvider;
    auto* layout = new QGridLayout(this);
    m_folderLine = new QLabel(" Folder:", this);
    m_folderLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_folderLine, 0, 0, 1, 3);
    m_recentList = new QComboBox(this);
    m_recentList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_recentList->setMinimumContentsLength(30);
    layout->addWidget(m_recentList, 1, 0, 1, 2);
    auto* browse = new QPushButton("Browse", this);
    layout->addWidget(browse, 1, 2);
    m_list = new QListWidget(this);
    m_list->setMinimumSize(260, 240);
    layout->addWidget(m_list, 2, 0, 1, 2);
    auto* previewColumn = new QVBoxLayout;
    m_previewBox = new QCheckBox("Preview Screen", this);
    m_previewBox->setChecked(true);
    m_previewArea = new QLabel(this);
    m_previewArea->setFixedSize(256, 192);
    m_previewArea->setFrameShape(QFrame::StyledPanel);
    previewColumn->addWidget(m_previewBox);
    previewColumn->addWidget(m_previewArea);
    previewColumn->addStretch(1);
    layout->addLayout(previewColumn, 2, 2);
    layout->addWidget(new QLabel("File name:", this), 3, 0);
    m_fileName = new QLineEdit(this);
    layout->addWidget(m_fileName, 3, 1);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    layout->addWidget(ok, 3, 2);
    layout->addWidget(new QLabel("File Type:", this), 4, 0);
    m_types = new QComboBox(this);
    m_types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_types->setMinimumContentsLength(30);
    // Items keep the host's data values (a plug-in index, -2 or -1). loadableMembers, accept and
    // showPreview read them back through currentData.
    for (const FileTypeEntry& type : m_host.openFileTypes())
        m_types->addItem(qs(type.text), type.data);
    // "All supported file types" first, as the one selected.
    const int all = m_types->findData(-1);
    // "all > 0" means the entry exists and is not already first. It is taken out and reinserted at
    // 0 with its -1 data. If the host lists .qsn at 0 and "All" at 1, the order becomes "All",
    // then .qsn.
    if (all > 0) {
        const QString text = m_types->itemText(all);
        m_types->removeItem(all);
        m_types->insertItem(0, text, -1);
    }
    // This runs before the connection to currentIndexChanged is made. Building the box therefore
    // triggers no refill, and the first listing comes from enterStartFolder or setFolder.
    m_types->setCurrentIndex(0);
    layout->addWidget(m_types, 4, 1);
    auto* cancel = new QPushButton("Cancel", this);
    layout->addWidget(cancel, 4, 2);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(2, 1);

    connect(browse, &QPushButton::clicked, this, &OpenDialog::browse);
    connect(ok, &QPushButton::clicked, this, &OpenDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The folder filter (matchesType) and the archive filter (loadableMembers) both depend on the
    // current type, so changing it rebuilds the listing.
    connect(m_types, &QComboBox::currentIndexChanged, this, [this] { refill(); });
    connect(m_recentList, &QComboBox::activated, this, [this](int index) {
        setFolder(m_recentList->itemText(index).toStdString());
    });
    // A click and a change of current item can both arrive for one entry. selectName leaves an
    // identical name alone, and showPreview skips the name already previewed, so the second call
    // does no work.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { selectName(item->text()); });
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item != nullptr)
            selectName(item->text());
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { activateName(item->text()); });
    // Enter acts on the highlighted entry; it must not reach the OK button as well.
    m_list->installEventFilter(this);
    connect(m_previewBox, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            showPreview();
        else
            clearPreview();
    });
}

// The icon provider is created without a parent, so no widget deletes it.
OpenDialog::~OpenDialog() {
    delete m_icons;
}

// Also reconciles the folder combo box with the new list, keeping the current folder in it.
void OpenDialog::setRecentFolders(const std::vector<std::string>& folders) {
    m_recent = folders;
    showFolderInRecentList();
}

// Enters the first recent folder that can be read. If none can, it falls back to the process's
// working directory.
void OpenDialog::enterStartFolder() {
    for (const std::string& folder : m_recent)
        if (setFolder(folder))
            return;
    std::error_code ec;
    setFolder(std::filesystem::current_path(ec));
}

// The current folder is shown first when it is not already among the recent ones. The box is
// rebuilt only when its text actually differs, with its signals blocked during the change.
// findText returns -1 for an empty folder, which leaves nothing selected.
void OpenDialog::showFolderInRecentList() {
    const std::string here = m_folder.string();
    QStringList items;
    if (!here.empty() && std::find(m_recent.begin(), m_recent.end(), here) == m_recent.end())
        items << qs(here);
    for (const std::string& folder : m_recent)
        items << qs(folder);
    QSignalBlocker block(m_recentList);
    QStringList shown;
    for (int i = 0; i < m_recentList->count(); ++i)
        shown << m_recentList->itemText(i);
    if (shown != items) {
        m_recentList->clear();
        m_recentList->addItems(items);
    }
    m_recentList->setCurrentIndex(m_recentList->findText(qs(here)));
}

// Readability is tested by opening a directory iterator. On failure, m_folder and m_archive stay
// as they were and only the folder line shows the error. lexically_normal folds "." and ".."
// components, so repeated trips up and down do not pile up in the path.
bool OpenDialog::setFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec).lexically_normal();
    std::filesystem::directory_iterator probe(absolute, ec);
    if (ec) {
        m_folderText = qs(" Folder: " + absolute.string() + " cannot be read (" + ec.message() + ")");
        m_folderLine->setText(m_folderText);
        return false;
    }
    m_folder = absolute;
    m_archive.clear();
    refill();
    return true;
}

// The archive is accepted only when its member list can be read. m_folder is kept, so "..", which
// clears m_archive, lists the archive's own folder again.
bool OpenDialog::enterArchive(const std::filesystem::path& archive) {
    std::string error;
    if (!zipMembers(archive, &error)) {
        m_folderText = qs(" Folder: " + error);
        m_folderLine->setText(m_folderText);
        return false;
    }
    m_archive = archive;
    refill();
    return true;
}

// A member ending in '/' is a directory record and is skipped. A .qsn member is always kept, a
// nested .zip never is, and any other member is kept when a plug-in loads its extension. Negative
// type data (-1 or -2) is passed as -1, meaning no preferred plug-in.
std::vector<std::string> OpenDialog::loadableMembers(const std::vector<std::string>& members) const {
    std::vector<std::string> loadable;
    const int chosen = m_types->currentData().toInt();
    for (const std::string& member : members) {
        if (member.empty() || member.back() == '/')
            continue;
        const std::string extension = extensionOf(member);
        if (extension == ".QSN" || (extension != ".ZIP" && m_host.loaderFor(extension, chosen >= 0 ? chosen : -1)))
            loadable.push_back(member);
    }
    return loadable;
}

// The masks come from the selected type's text, so "All supported" admits every listed extension,
// and a single plug-in's entry admits only its own.
bool OpenDialog::matchesType(const std::string& fileName) const {
    const std::string masks = masksOf(m_types->currentText().toStdString());
    const std::string extension = extensionOf(fileName);
    // Archives are always offered: the reader is built in.
    return extension == ".ZIP" || masksClaim(masks, extension);
}

// Rebuilds m_entries and the list widget together in the same order. Later lookups go by name
// through entryNamed. A failed member read in an archive leaves only "..".
void OpenDialog::refill() {
    m_entries.clear();
    m_list->clear();
    if (!m_archive.empty()) {
        m_folderText = qs(" Folder: " + m_archive.string());
        m_entries.push_back({"..", Entry::Parent});
        std::string error;
        if (const auto members = zipMembers(m_archive, &error))
            for (const std::string& member : loadableMembers(*members))
                m_entries.push_back({qs(member), Entry::Member});
    } else {
        m_folderText = qs(" Folder: " + m_folder.string());
        // No ".." entry at a filesystem root, where the parent would be the folder itself.
        if (m_folder.has_parent_path() && m_folder != m_folder.root_path())
            m_entries.push_back({"..", Entry::Parent});
        std::vector<Entry> folders, files;
        std::error_code ec;
        // The increment's error code ends the loop, so an unreadable entry stops the listing with
        // whatever was gathered so far.
        for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Each status query gets its own error code. An entry whose type cannot be read tests
            // false for both checks and is left out, without ending the loop.
            std::error_code kind;
            if (it->is_directory(kind))
                folders.push_back({qs(name), Entry::Folder});
            else if (it->is_regular_file(kind) && matchesType(name))
                files.push_back({qs(name), extensionOf(name) == ".ZIP" ? Entry::Archive : Entry::File});
        }
        // Folders first, then files, each sorted alphabetically without regard to case.
        const auto byName = [](const Entry& a, const Entry& b) {
            return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
        };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        m_entries.insert(m_entries.end(), folders.begin(), folders.end());
        m_entries.insert(m_entries.end(), files.begin(), files.end());
    }
    m_folderLine->setText(m_folderText);
    showFolderInRecentList();
    // A name typed or picked belongs to the listing it came from.
    m_fileName->clear();
    // The old selection names an entry of the previous listing, so it is dropped together with the
    // typed name.
    m_selected.clear();
    for (const Entry& entry : m_entries) {
        QIcon icon;
        if (entry.kind == Entry::Parent || entry.kind == Entry::Folder)
            icon = m_icons->icon(QFileIconProvider::Folder);
        else if (entry.kind == Entry::Member)
            icon = m_icons->icon(QFileIconProvider::File);
        else
            icon = m_icons->icon(QFileInfo(qs((m_folder / entry.name.toStdString()).string())));
        m_list->addItem(new QListWidgetItem(icon, entry.name));
    }
    // This also resets m_previewed, so the same name in a new listing is previewed again.
    clearPreview();
}

QStringList OpenDialog::listedNames() const {
    QStringList names;
    for (const Entry& entry : m_entries)
        names << entry.name;
    return names;
}

// The first entry with that name wins. The returned pointer becomes invalid at the next refill.
const OpenDialog::Entry* OpenDialog::entryNamed(const QString& name) const {
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.name == name; });
    return it == m_entries.end() ? nullptr : &*it;
}

// Sets the name box and the preview from the highlighted entry. Folders and ".." clear both, while
// an archive keeps the selection so that its .scr or first member can be previewed.
void OpenDialog::selectName(const QString& name) {
    const Entry* entry = entryNamed(name);
    if (entry == nullptr)
        return;
    // Only a file's name goes into the box: a folder's or an archive's would be chosen by OK.
    if (entry->kind == Entry::File || entry->kind == Entry::Member) {
        if (m_fileName->text() != name)
            m_fileName->setText(name);
    } else {
        m_fileName->clear();
    }
    if (entry->kind == Entry::Parent || entry->kind == Entry::Folder) {
        m_selected.clear();
        clearPreview();
        return;
    }
    m_selected = name;
    showPreview();
}

// Double-click and Enter both come here. Moving into or out of a folder or archive rebuilds
// m_entries, so entry is not used after the switch.
void OpenDialog::activateName(const QString& name) {
    const Entry* entry = entryNamed(name);
    if (entry == nullptr)
        return;
    switch (entry->kind) {
    case Entry::Parent:
        // Inside an archive, ".." leaves the archive and lists the folder that holds it.
        if (!m_archive.empty()) {
            m_archive.clear();
            refill();
        } else {
            setFolder(m_folder.parent_path());
        }
        break;
    case Entry::Folder:
        setFolder(m_folder / name.toStdString());
        break;
    case Entry::Archive:
        enterArchive(m_folder / name.toStdString());
        break;
    case Entry::File:
    case Entry::Member:
        m_fileName->setText(name);
        accept();
        break;
    }
}

// The dialog closes only when chooseTyped has set m_chosenPath. Any other outcome keeps it open,
// with the reason shown in the folder line.
void OpenDialog::accept() {
    const QString typed = m_fileName->text().trimmed();
    if (typed.isEmpty()) {
        // A folder, an archive or ".." highlighted: OK enters it, as Enter does.
        if (const QListWidgetItem* item = m_list->currentItem(); item != nullptr && item->isSelected()) {
            const QString name = item->text(); // the listing goes when a folder is entered
            const Entry* entry = entryNamed(name);
            if (entry != nullptr && entry->kind != Entry::File && entry->kind != Entry::Member)
                activateName(name);
        }
        return;
    }
    // The type is recorded before the name is checked. A caller reads it only after the dialog is
    // accepted.
    m_chosenPlugin = m_types->currentData().toInt();
    if (chooseTyped(typed))
        QDialog::accept();
}

// Inside an archive, a relative name must match a member exactly, case included. An absolute path
// skips the archive and is treated as a file on disk.
bool OpenDialog::chooseTyped(const QString& typed) {
    const std::filesystem::path named = typed.toStdString();
    if (!m_archive.empty() && !named.is_absolute()) {
        std::string error;
        const auto members = zipMembers(m_archive, &error);
        if (!members || std::find(members->begin(), members->end(), named.string()) == members->end()) {
            m_folderText = qs(" Folder: " + m_archive.string() + " has no member '" + named.string() + "'");
            m_folderLine->setText(m_folderText);
            return false;
        }
        m_chosenPath = m_archive;
        m_chosenMember = named.string();
        return true;
    }
    const std::filesystem::path path = named.is_absolute() ? named : m_folder / named;
    std::error_code ec;
    // A typed folder is entered rather than chosen, and the dialog stays open.
    if (std::filesystem::is_directory(path, ec)) {
        setFolder(path);
        return false;
    }
    if (!std::filesystem::is_regular_file(path, ec)) {
        // In archive mode this is reached only with an absolute name, but the message still names
        // the archive that is open.
        const std::filesystem::path in = m_archive.empty() ? m_folder : m_archive;
        m_folderText = qs(" Folder: " + in.string() + " has no file '" + named.string() + "'");
        m_folderLine->setText(m_folderText);
        return false;
    }
    m_chosenPath = path;
    m_chosenMember.clear();
    return true;
}

void OpenDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The arrow keys walk the files at once, each previewed as it is reached.
    m_list->setFocus();
}

// Returning true consumes the key, so the default OK button never sees it.
bool OpenDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only a highlighted entry: the focus frame alone (on the first entry when the list takes
        // the focus) is no choice.
        const QListWidgetItem* item = m_list->currentItem();
        // This handles the keyboard the same way activateName handles double-clicks, including
        // opening folders and archives.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && item != nullptr && item->isSelected()) {
            activateName(item->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A cancelled folder dialog returns an empty string and changes nothing.
void OpenDialog::browse() {
    const QString folder = QFileDialog::getExistingDirectory(this, "Select a Folder", qs(m_folder.string()));
    if (!folder.isEmpty())
        setFolder(folder.toStdString());
}

void OpenDialog::clearPreview() {
    m_preview = QImage();
    m_previewed.clear();
    m_previewArea->clear();
}

// m_previewed is set before loading. A file that fails to preview is therefore not read again each
// time its row is reselected.
void OpenDialog::showPreview() {
    if (!m_previewBox->isChecked())
        return;
    const QString name = m_selected;
    if (name.isEmpty() || name == m_previewed)
        return;
    m_previewed = name;
    std::string error;
    std::optional<ScreenPreview> screen;
    const int chosen = m_types->currentData().toInt();
    if (!m_archive.empty())
        screen = previewFile(m_host, m_archive, name.toStdString(), m_rom, chosen, &error);
    else
        screen = previewFile(m_host, m_folder / name.toStdString(), "", m_rom, chosen, &error);
    if (!screen) {
        // A file that cannot be previewed clears the area.
        m_preview = QImage();
        m_previewArea->clear();
        return;
    }
    const std::vector<std::uint32_t> pixels = screenPixels(*screen, m_palette);
    QImage image(256, 192, QImage::Format_RGB32);
    for (int y = 0; y < 192; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < 256; ++x)
            row[x] = pixels[std::size_t(y * 256 + x)] | 0xFF000000u;
    }
    m_preview = image;
    m_previewArea->setPixmap(QPixmap::fromImage(m_preview));
}

// ---------------------------------------------------------------------------------------------
// WaitWindow

WaitWindow::WaitWindow(QWidget* parent) : QDialog(parent) {
    // The window is created hidden. It appears only through progress, once a load has run long
    // enough.
    setWindowTitle("Quillon");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Loading. Please, wait ...", this));
    auto* cancel = new QPushButton("Cancel", this);
    layout->addWidget(cancel, 0, Qt::AlignCenter);
    // This only sets a flag. The next call to progress reports the cancel to the load in progress.
    connect(cancel, &QPushButton::clicked, this, [this] { m_cancelled = true; });
}

// Must be called before each load. It restarts the 1500 ms delay and clears a cancel left from the
// previous load.
void WaitWindow::start() {
    m_started = QDateTime::currentMSecsSinceEpoch();
    m_cancelled = false;
}

// Until 1500 ms have passed since start, nothing is shown, so quick loads never flash the window.
// Once it is visible, events are processed so that a click on Cancel can arrive. After a cancel
// the window hides and every later call returns true until start runs again.
bool WaitWindow::progress() {
    if (!isVisible() && QDateTime::currentMSecsSinceEpoch() - m_started > 1500)
        show();
    if (isVisible())
        QCoreApplication::processEvents();
    if (m_cancelled) {
        hide();
        return true;
    }
    return false;
}

// Only hides the window. The cancel flag and start time stay as they are until the next start.
void WaitWindow::finish() {
    hide();
}

} // namespace quillon
