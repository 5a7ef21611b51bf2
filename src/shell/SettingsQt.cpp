// SettingsQt: the settings in an INI file through QSettings, and the desktop's file type.
#include "shell/SettingsQt.h"

#include "shell/IconsQt.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace quillon {

QSettingsStore::QSettingsStore(const QString& file) {
    if (file.isEmpty())
        m_settings =
            std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Quillon", "2.1");
    else
        m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QSettingsStore::~QSettingsStore() {
    m_settings->sync();
}

QString QSettingsStore::userFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Quillon", "2.1").fileName();
}

QString QSettingsStore::key(std::string_view name) const {
    return QString(kSettingsGroup) + '/' + QString::fromUtf8(name.data(), qsizetype(name.size()));
}

bool QSettingsStore::contains(std::string_view name) const {
    return m_settings->contains(key(name));
}

int QSettingsStore::readInt(std::string_view name) const {
    const QVariant value = m_settings->value(key(name));
    if (!value.isValid() || value.typeId() == QMetaType::QByteArray)
        return 0;
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? number : 0;
}

std::string QSettingsStore::readString(std::string_view name) const {
    const QVariant value = m_settings->value(key(name));
    if (!value.isValid() || value.typeId() == QMetaType::QByteArray)
        return {};
    return value.toString().toStdString();
}

std::optional<std::vector<std::uint8_t>> QSettingsStore::readBinary(std::string_view name) const {
    const QVariant value = m_settings->value(key(name));
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void QSettingsStore::writeInt(std::string_view name, int value) {
    m_settings->setValue(key(name), value);
}

void QSettingsStore::writeString(std::string_view name, std::string_view value) {
    m_settings->setValue(key(name), QString::fromUtf8(value.data(), qsizetype(value.size())));
}

void QSettingsStore::writeBinary(std::string_view name, const std::vector<std::uint8_t>& value) {
    m_settings->setValue(key(name),
                         QByteArray(reinterpret_cast<const char*>(value.data()), qsizetype(value.size())));
}

void QSettingsStore::remove(std::string_view name) {
    m_settings->remove(key(name));
}

void registerFileTypes(const std::filesystem::path& program) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return;
    const std::filesystem::path home = dataHome.toStdString();
    const bool changed = registerQsnFileType(home, program);

    // The icon the desktop entry and the file type name.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    programIcon().pixmap(64, 64).save(&buffer, "PNG");
    const QString iconFile = dataHome + "/icons/hicolor/64x64/apps/quillon.png";
    QFile existing(iconFile);
    if (!existing.open(QIODevice::ReadOnly) || existing.readAll() != png) {
        existing.close();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(iconFile.toStdString()).parent_path(), ec);
        QFile out(iconFile);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(png);
    }

    if (changed) {
        QProcess::startDetached("update-mime-database", {dataHome + "/mime"});
        QProcess::startDetached("update-desktop-database", {dataHome + "/applications"});
    }
}

} // namespace quillon
