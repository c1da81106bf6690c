// timidity.cfg byte for byte: both writer shapes, both readers over hand-edited files, and the
// failures (missing file, read-only file or folder) that must leave the old file whole.
#include "config/config_file.h"
#include "config/in_out_error.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using app::config::EInOutError;
using Names = std::vector<std::string>;

// An error's message: the reason as the platform words it, then which file in which folder.
std::string located(const std::string& reason, const QString& path) {
    const QFileInfo file(path);
    return reason + ": \"" + file.fileName().toStdString() + "\" in the folder \"" +
           file.absolutePath().toStdString() + "\"";
}

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(QStringLiteral("timidity.cfg")); }

    void put(const std::string& bytes) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    std::string get() const {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly)) {
            return "<missing>";
        }
        return file.readAll().toStdString();
    }

    Names list() const {
        Names names;
        app::config::readList(path(), [&](const std::string& name) { names.push_back(name); });
        return names;
    }

    struct Startup {
        std::string fourth;
        Names later;
        int fourthCalls = 0;
        bool laterBeforeFourth = false;
    };

    Startup startup() const {
        Startup result;
        app::config::readStartup(
            path(),
            [&](const std::string& line) {
                result.fourth = line;
                ++result.fourthCalls;
            },
            [&](const std::string& name) {
                result.laterBeforeFourth |= result.fourthCalls == 0;
                result.later.push_back(name);
            });
        return result;
    }

    QTemporaryDir m_dir;
};

// ---- writers

struct WriteCase {
    const char* label;
    Names names;
    std::string bytes;
};

const WriteCase kWriteCases[] = {
    {"no SoundFont", {}, std::string("dir .\r\ndir .\r\n\r\n\r\n")},
    {"TiMidi preset",
     {"TimGM6mb.sf2"},
     std::string("dir .\r\ndir .\r\n\r\nsoundfont TimGM6mb.sf2\r\n\r\n")},
    {"Microsoft preset",
     {"MicrosoftGS.sf2"},
     std::string("dir .\r\ndir .\r\n\r\nsoundfont MicrosoftGS.sf2\r\n\r\n")},
    {"blanks and UTF-8 kept as they are",
     {"/home/me/My Fonts/Grand Piano \xc3\xa9t\xc3\xa9.sf2"},
     std::string("dir .\r\ndir .\r\n\r\n"
                 "soundfont /home/me/My Fonts/Grand Piano \xc3\xa9t\xc3\xa9.sf2\r\n\r\n")},
    {"three in list order",
     {"A.sf2", "B.sf2", "A.sf2"},
     std::string("dir .\r\ndir .\r\n\r\nsoundfont A.sf2\r\nsoundfont B.sf2\r\n"
                 "soundfont A.sf2\r\n\r\n")},
};

TEST_F(ConfigFileTest, ListWriterWritesExactBytes) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.label);
        app::config::writeList(path(), c.names);
        EXPECT_EQ(get(), c.bytes);
    }
}

TEST_F(ConfigFileTest, SingleShapeEqualsOneEntryList) {
    app::config::writeSingle(path(), "TimGM6mb.sf2");
    EXPECT_EQ(get().size(), 42u);
    app::config::writeSingle(path(), "MicrosoftGS.sf2");
    EXPECT_EQ(get().size(), 45u);

    for (const WriteCase& c : kWriteCases) {
        if (c.names.size() != 1) {
            continue;
        }
        SCOPED_TRACE(c.label);
        app::config::writeSingle(path(), c.names.front());
        EXPECT_EQ(get(), c.bytes);
    }
}

TEST_F(ConfigFileTest, WrittenNamesComeBackThroughBothReaders) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.label);
        app::config::writeList(path(), c.names);
        EXPECT_EQ(list(), c.names);

        const Startup s = startup();
        const std::string expectedFourth = c.names.empty() ? "" : "soundfont " + c.names.front();
        EXPECT_EQ(s.fourth, expectedFourth);
        const Names later = c.names.empty() ? Names{} : Names(c.names.begin() + 1, c.names.end());
        EXPECT_EQ(s.later, later);
    }
}

// ---- readers

struct ReadCase {
    const char* label;
    std::string bytes;
    std::string fourth;
    Names later;  // SoundFont lines after the fourth, as the start-up reader reports them
    Names list;   // every SoundFont line, as the list reader reports them
};

const std::string kLongName(5000, 'x');  // spans the reader's 4096-byte buffer

const ReadCase kReadCases[] = {
    {"empty file", "", "", {}, {}},
    {"three lines only", "dir .\r\ndir .\r\n\r\n", "", {}, {}},
    {"three lines, last without line end", "a\r\nb\r\nsoundfont X", "", {}, {"X"}},
    {"no final line end",
     "dir .\r\ndir .\r\n\r\nsoundfont A\r\nsoundfont B",
     "soundfont A",
     {"B"},
     {"A", "B"}},
    {"LF only",
     "dir .\ndir .\n\nsoundfont A\nsoundfont B b\n\n",
     "soundfont A",
     {"B b"},
     {"A", "B b"}},
    {"CR only",
     "dir .\rdir .\r\rsoundfont A\rsoundfont B b\r\r",
     "soundfont A",
     {"B b"},
     {"A", "B b"}},
    {"CR then CR LF is two line ends", "a\r\r\nb\r\nsoundfont C\r\n", "soundfont C", {}, {"C"}},
    {"exactly the word", "\r\n\r\n\r\nsoundfont\r\nsoundfont\r\n", "soundfont", {""}, {"", ""}},
    {"word and one blank", "\n\n\nsoundfont \n", "soundfont ", {}, {""}},
    {"tab after the word", "\n\n\nsoundfont\tA b.sf2\n", "soundfont\tA b.sf2", {}, {"A b.sf2"}},
    {"no blank after the word", "\n\n\nsoundfontAB.sf2\n", "soundfontAB.sf2", {}, {"B.sf2"}},
    {"two blanks after the word", "\n\n\nsoundfont  A\n", "soundfont  A", {}, {" A"}},
    {"not SoundFont lines: case, leading blank, short",
     "\n\n\nx\nSoundfont A\n soundfont B\nsoundfon\nSOUNDFONT C\n",
     "x",
     {},
     {}},
    {"byte 26 between lines",
     std::string("\n\n\nsoundfont A\n\x1a"
                 "soundfont B\n"),
     "soundfont A",
     {},
     {"A"}},
    {"byte 26 inside a line",
     std::string("\n\n\nsoundfont A\nsoundfont B\x1a"
                 "C\nsoundfont D\n"),
     "soundfont A",
     {"B"},
     {"A", "B"}},
    {"byte 26 before the fourth line", std::string("\n\x1a\nsoundfont A\n"), "", {}, {}},
    {"first SoundFont line is not the fourth",
     "soundfont A\r\ndir .\r\n\r\nplain\r\nsoundfont B\r\n\r\n",
     "plain",
     {"B"},
     {"A", "B"}},
    {"fourth line with a trailing blank",
     "dir .\r\ndir .\r\n\r\nsoundfont TimGM6mb.sf2 \r\n\r\n",
     "soundfont TimGM6mb.sf2 ",
     {},
     {"TimGM6mb.sf2 "}},
    {"long line across the buffer",
     "\r\n\r\n\r\nsoundfont " + kLongName + "\r\nsoundfont " + kLongName + "\r\n",
     "soundfont " + kLongName,
     {kLongName},
     {kLongName, kLongName}},
    {"more than 50 SoundFont lines are all read",
     [] {
         std::string text = "dir .\r\ndir .\r\n\r\n";
         for (int i = 1; i <= 52; ++i) {
             text += "soundfont " + std::to_string(i) + "\r\n";
         }
         return text + "\r\n";
     }(),
     "soundfont 1",
     [] {
         Names names;
         for (int i = 2; i <= 52; ++i) {
             names.push_back(std::to_string(i));
         }
         return names;
     }(),
     [] {
         Names names;
         for (int i = 1; i <= 52; ++i) {
             names.push_back(std::to_string(i));
         }
         return names;
     }()},
};

TEST_F(ConfigFileTest, ReadersFollowTheTextFileRules) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.label);
        put(c.bytes);
        const Startup s = startup();
        EXPECT_EQ(s.fourthCalls, 1);
        EXPECT_FALSE(s.laterBeforeFourth);
        EXPECT_EQ(s.fourth, c.fourth);
        EXPECT_EQ(s.later, c.later);
        EXPECT_EQ(list(), c.list);
    }
}

// ---- failures

TEST_F(ConfigFileTest, MissingFileFailsBothReadersAtTheOpen) {
    int calls = 0;
    const auto count = [&](const std::string&) { ++calls; };
    for (const QString& missing :
         {path(), m_dir.filePath(QStringLiteral("no-such-folder/timidity.cfg"))}) {
        SCOPED_TRACE(missing.toStdString());
        const std::string expected = missing == path() ? "File not found" : "Path not found";
        try {
            app::config::readList(missing, count);
            ADD_FAILURE() << "list reader did not fail";
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), located(expected, missing));
        }
        try {
            app::config::readStartup(missing, count, count);
            ADD_FAILURE() << "start-up reader did not fail";
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), located(expected, missing));
        }
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(ConfigFileTest, FolderInPlaceOfTheFileFailsReadersAndWriters) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("timidity.cfg")));
    EXPECT_THROW(list(), EInOutError);
    EXPECT_THROW(app::config::writeSingle(path(), "A.sf2"), EInOutError);
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(ConfigFileTest, WriterIntoMissingFolderFailsAndCreatesNothing) {
    const QString inMissing = m_dir.filePath(QStringLiteral("gone/timidity.cfg"));
    try {
        app::config::writeList(inMissing, Names{"A.sf2"});
        ADD_FAILURE() << "writer did not fail";
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), located("Path not found", inMissing));
    }
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("gone"))));
}

TEST_F(ConfigFileTest, ReadOnlyFileFailsAndKeepsItsContent) {
    const std::string old = "dir .\r\ndir .\r\n\r\nsoundfont Old.sf2\r\n\r\n";
    put(old);
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    try {
        app::config::writeSingle(path(), "New.sf2");
        ADD_FAILURE() << "single writer did not fail";
    } catch (const EInOutError& e) {
        EXPECT_EQ(std::string(e.what()), located("Access denied", path()));
    }
    EXPECT_THROW(app::config::writeList(path(), Names{"New.sf2", "Other.sf2"}), EInOutError);
    EXPECT_EQ(get(), old);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Still readable.
    EXPECT_EQ(list(), Names{"Old.sf2"});
}

// Root may write into any folder, so as root the write runs as "nobody" for the moment.
class AsUnprivilegedUser {
  public:
    AsUnprivilegedUser() : m_wasRoot(geteuid() == 0) {
        if (m_wasRoot) {
            EXPECT_EQ(seteuid(kNobody), 0);
        }
    }
    ~AsUnprivilegedUser() {
        if (m_wasRoot) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

  private:
    static constexpr uid_t kNobody = 65534;
    bool m_wasRoot;
};

TEST_F(ConfigFileTest, ReadOnlyFolderFailsAndKeepsTheFile) {
    const std::string old = "dir .\r\ndir .\r\n\r\nsoundfont Old.sf2\r\n\r\n";
    put(old);
    ASSERT_TRUE(QFile::setPermissions(
        path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                    QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
    ASSERT_TRUE(QFile::setPermissions(
        m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                          QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    {
        AsUnprivilegedUser user;
        try {
            app::config::writeSingle(path(), "New.sf2");
            ADD_FAILURE() << "writer did not fail";
        } catch (const EInOutError& e) {
            EXPECT_EQ(std::string(e.what()), located("Access denied", path()));
        }
    }
    ASSERT_TRUE(QFile::setPermissions(
        m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_EQ(get(), old);
}

TEST_F(ConfigFileTest, WriteReplacesALongerFileWholeAndLeavesNoTemporary) {
    put(std::string(10000, 'z'));
    QFile::setPermissions(
        path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    app::config::writeSingle(path(), "A.sf2");
    EXPECT_EQ(get(), "dir .\r\ndir .\r\n\r\nsoundfont A.sf2\r\n\r\n");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("timidity.cfg")});
    // The replaced file keeps its permissions.
    EXPECT_EQ(QFile::permissions(path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
}

}  // namespace
