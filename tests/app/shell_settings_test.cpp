// The settings file in a temporary XDG_CONFIG_HOME: it is created and kept at
// mode 0600 across QSettings writes, a wider existing file is narrowed, and the
// output group loads with its normalisation.
#include "SettingsStore.h"

#include "IsolatedFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace orv;

namespace {

// QSettings fixes its folders at first use, so one folder serves the whole
// executable; it is set before anything touches QSettings.
const QString& configHome()
{
    static const QString path = [] {
        auto& folders = orv::testsupport::IsolatedFolders::forProcess();
        QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
        QCoreApplication::setApplicationName(QStringLiteral("new_orvelle"));
        return folders.configHome();
    }();
    return path;
}

// Before main, so no QApplication or platform theme reaches QSettings first.
const bool kConfigHomeSet = (configHome(), true);

mode_t fileMode(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

TEST(SettingsStoreTest, settingsFile_isUnderXdgConfigHomeAndStaysOwnerOnly)
{
    const QString home = configHome();
    const QString path = settingsFilePath();
    EXPECT_EQ(path, home + QStringLiteral("/Velantro/new_orvelle.conf"));

    QFile::remove(path);
    QString error;
    ASSERT_TRUE(secureSettingsFile(&error)) << error.toStdString();
    EXPECT_EQ(fileMode(path), 0600u);

    {
        QSettings s;
        s.setValue(QStringLiteral("developer/password"), QStringLiteral("pbkdf2-sha256$1$x$y"));
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(QSettings().value(QStringLiteral("developer/password")).toString(), QStringLiteral("pbkdf2-sha256$1$x$y"));

    // A file left readable by others is narrowed, and its content stays.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(secureSettingsFile(&error));
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(QSettings().value(QStringLiteral("developer/password")).toString(), QStringLiteral("pbkdf2-sha256$1$x$y"));
}

TEST(SettingsStoreTest, loadOutputSettings_normalisesAndDropsLegacyKeys)
{
    configHome();
    {
        QSettings s;
        s.remove(QStringLiteral("output"));
    }
    OutputSettings d = loadOutputSettings();
    EXPECT_FALSE(d.udpEnabled);
    EXPECT_EQ(d.udpMode, 0);
    EXPECT_EQ(d.coordFrame, 1);
    EXPECT_EQ(d.targetIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(d.targetPort, 15001);
    EXPECT_EQ(d.sendHz, 120);
    EXPECT_FALSE(d.record);
    EXPECT_FALSE(d.storageDirectory.isEmpty());   // the data root
    EXPECT_EQ(d.recordFileFormat, 0);

    struct Case {
        int mode, format, wantMode, wantFormat;
    };
    const Case cases[] = {{7, 2, 0, 0}, {4, 1, 4, 1}, {1, 0, 1, 0}, {-1, -1, 0, 0}, {3, 1, 3, 1}};
    for (const Case& c : cases) {
        {
            QSettings s;
            s.setValue(QStringLiteral("output/udp_mode"), c.mode);
            s.setValue(QStringLiteral("output/record_file_format"), c.format);
            s.setValue(QStringLiteral("output/udp_target_ip"), QStringLiteral(" 10.0.0.2"));
            s.setValue(QStringLiteral("output/udp_target_port"), 70000);
            s.setValue(QStringLiteral("output/storage_directory"), QStringLiteral("/tmp/rec"));
            s.setValue(QStringLiteral("output/export_coord_frame"), 0);
            s.setValue(QStringLiteral("output/udp_send_hz"), 240);
        }
        const OutputSettings o = loadOutputSettings();
        EXPECT_EQ(o.udpMode, c.wantMode) << c.mode;
        EXPECT_EQ(o.recordFileFormat, c.wantFormat) << c.format;
        EXPECT_EQ(o.targetIp, QStringLiteral(" 10.0.0.2"));   // taken as stored
        EXPECT_EQ(o.targetPort, 70000);                       // corrected when applied, not here
        EXPECT_EQ(o.storageDirectory, QStringLiteral("/tmp/rec"));
        EXPECT_EQ(o.coordFrame, 1);
        EXPECT_EQ(o.sendHz, 120);
        QSettings s;
        EXPECT_FALSE(s.contains(QStringLiteral("output/export_coord_frame")));
        EXPECT_FALSE(s.contains(QStringLiteral("output/udp_send_hz")));
    }
}
