// FileChoiceQt: one file asked of the user.
#include "input/FileChoiceQt.h"

#include "pluginapi/OutputFile.h"

#include <QFileDialog>

namespace quillon {

QString askForFile(QWidget* parent, const FileRequest& request) {
    QFileDialog dialog(parent, request.caption, request.directory, request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialName.isEmpty())
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool saveWholeFile(const QString& path, const char* data, qsizetype size, QString* reason) {
    // Not QSaveFile: it puts a file in place that a failed write (a full disk) cut short.
    std::string error;
    const std::filesystem::path file = path.toStdString();
    if (writeWholeFile(file, {reinterpret_cast<const std::uint8_t*>(data), std::size_t(size)}, &error))
        return true;
    if (reason) {
        // The reason alone: the callers name the file themselves.
        const std::string prefix = "Cannot write '" + file.string() + "': ";
        *reason = QString::fromStdString(error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error);
    }
    return false;
}

} // namespace quillon
