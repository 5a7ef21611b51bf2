// FileChoiceQt: one file asked of the user, as the tool windows ask (Configuration, assembler).
#pragma once

#include <QString>

class QWidget;

namespace quillon {

// A file to choose: open or save, the dialog's caption, a Qt filter, the suffix added to a name
// typed without one, the folder it starts in and the name offered first (empty: none).
struct FileRequest {
    bool save = false;
    QString caption;
    QString filter;
    QString defaultSuffix;
    QString directory;
    QString initialName;
};

// Asks with the toolkit's file dialog; the path, empty when cancelled.
QString askForFile(QWidget* parent, const FileRequest& request);

// Writes a whole file aside and renames it over path once complete, so that a failure (a full
// disk) leaves an existing file as it was. false with the reason when it could not be written.
bool saveWholeFile(const QString& path, const char* data, qsizetype size, QString* reason);

} // namespace quillon
