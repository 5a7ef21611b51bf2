// SettingsQt: the settings in an INI file through QSettings, and the desktop's file type.
//
// The file is $XDG_CONFIG_HOME/Quillon/2.1.ini (organisation "Quillon", application "2.1"), the
// values in its group "Settings": the registry key "Software\Quillon\2.1\Settings" of the
// original platform, one flat group.
#pragma once

#include "shell/Settings.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace quillon {

inline constexpr const char* kSettingsGroup = "Settings";

class QSettingsStore final : public SettingsStore {
  public:
    // The user's file, or the given one.
    explicit QSettingsStore(const QString& file = {});
    ~QSettingsStore() override;
    static QString userFile();
    QString fileName() const { return m_settings->fileName(); }
    // Writes pending values to the file; false when it could not be written (it keeps what it had).
    bool sync() {
        m_settings->sync();
        return m_settings->status() == QSettings::NoError;
    }

    bool contains(std::string_view name) const override;
    int readInt(std::string_view name) const override;
    std::string readString(std::string_view name) const override;
    std::optional<std::vector<std::uint8_t>> readBinary(std::string_view name) const override;
    void writeInt(std::string_view name, int value) override;
    void writeString(std::string_view name, std::string_view value) override;
    void writeBinary(std::string_view name, const std::vector<std::uint8_t>& value) override;
    void remove(std::string_view name) override;

  private:
    QString key(std::string_view name) const;
    std::unique_ptr<QSettings> m_settings;
};

// Writes the .qsn type, the desktop entry and the program's icon under the user's data directory
// and refreshes the desktop's caches when something changed. Failures are ignored.
void registerFileTypes(const std::filesystem::path& program);

} // namespace quillon
