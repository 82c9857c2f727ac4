// One program per home: the claim on c:\plukora\ that a second start finds held, and how that start
// tells its end. On Windows the home is the machine's own c:\plukora\ (under Wine, the test prefix's).
#include "settings/one_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace plukora {
namespace {

// The home of `paths` as the claim uses it, with the program's lock removed again afterwards: on
// Windows it is the machine's.
struct Home {
    QTemporaryDir prefix;
    DrivePaths paths{prefix.path()};
    QString folder = paths.toNative(QString::fromLatin1(kProgramHome));
    ~Home() { QFile::remove(QDir(folder).filePath(QLatin1String(kProgramLockName))); }
};

TEST(ProgramClaim, ASecondClaimOnTheHomeIsRefusedNamingTheFirstUntilTheFirstLetsGo)
{
    Home home;
    auto first = std::make_unique<ProgramClaim>();
    ASSERT_EQ(first->take(home.paths, QStringLiteral("plukora")), std::nullopt);
    ASSERT_TRUE(QFile::exists(QDir(home.folder).filePath(QLatin1String(kProgramLockName))))
        << "the home folder is made when it is missing, and holds the lock";

    ProgramClaim second;
    const std::optional<QString> refused = second.take(home.paths, QStringLiteral("plukora-service"));
    ASSERT_TRUE(refused.has_value());
    const QString holder = QStringLiteral("plukora (process %1 on ").arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(refused->contains(holder)) << refused->toStdString();
    EXPECT_TRUE(refused->contains(QLatin1String("c:\\plukora\\"))) << refused->toStdString();
#ifdef Q_OS_WIN
    // Where c:\plukora\ is the path itself, it is shown once, in the Windows form.
    EXPECT_FALSE(refused->contains(u'/')) << refused->toStdString();
    EXPECT_FALSE(refused->contains(QLatin1String("c:\\plukora\\ ("))) << refused->toStdString();
#else
    EXPECT_TRUE(refused->contains(QDir::cleanPath(home.folder)))
        << "the prefix's folder: " << refused->toStdString();
#endif

    first.reset();
    EXPECT_EQ(second.take(home.paths, QStringLiteral("plukora-service")), std::nullopt)
        << "a program that ended leaves nothing that keeps the next one out";
}

TEST(ProgramClaim, TheHomeMayBeTheWatchedFolderToo)
{
    Home home;
    ProgramClaim claim;
    ASSERT_EQ(claim.take(home.paths, QStringLiteral("plukora")), std::nullopt);
    FolderLock watched;
    EXPECT_EQ(watched.take(home.folder, QStringLiteral("plukora on COM 1")).state, FolderLockState::Held)
        << "the program's own claim keeps it from serving c:\\plukora\\ as its watched folder";
}

#ifndef Q_OS_WIN
TEST(ProgramClaim, ProgramsOfTwoPrefixesRunSideBySide)
{
    Home one;
    Home other;
    ProgramClaim first;
    ProgramClaim second;
    EXPECT_EQ(first.take(one.paths, QStringLiteral("plukora")), std::nullopt);
    EXPECT_EQ(second.take(other.paths, QStringLiteral("plukora")), std::nullopt);
}
#endif

} // namespace
} // namespace plukora
