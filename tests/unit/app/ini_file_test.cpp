#include "ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

struct IniCase {
  const char* name;
  QByteArray content;
  QString key;
  QString expected;
};

QString writeIni(const QTemporaryDir& dir, const QByteArray& content) {
  const QString path = dir.filePath(QStringLiteral("test.INI"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
  return path;
}

QByteArray utf16le(const QString& s, bool bom) {
  QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
  for (const QChar c : s) {
    out.append(static_cast<char>(c.unicode() & 0xFF));
    out.append(static_cast<char>(c.unicode() >> 8));
  }
  return out;
}

QByteArray utf16be(const QString& s) {
  QByteArray out("\xFE\xFF", 2);
  for (const QChar c : s) {
    out.append(static_cast<char>(c.unicode() >> 8));
    out.append(static_cast<char>(c.unicode() & 0xFF));
  }
  return out;
}

}  // namespace

TEST(IniFile, ReadsByTheProfileRules) {
  const QString def = QStringLiteral("DEFAULT");
  const QByteArray long3000 = "[COMM]\nHost=" + QByteArray(3000, 'x') + "\n";
  const IniCase cases[] = {
      {"plain", "[COMM]\nHost=127.0.0.1\n", "Host", "127.0.0.1"},
      {"section case", "[comm]\nHost=a\n", "Host", "a"},
      {"key case", "[COMM]\nHOST=a\n", "Host", "a"},
      {"blanks around name and value", "  [ COMM ]  \n  Host  =   a b  \n", "Host", "a b"},
      {"tabs around value", "[COMM]\nHost=\t a\t\n", "Host", "a"},
      {"quotes dropped once", "[COMM]\nHost=\"\"a\"\"\n", "Host", "\"a\""},
      {"single quotes dropped", "[COMM]\nHost='a'\n", "Host", "a"},
      {"unmatched quote kept", "[COMM]\nHost=\"a\n", "Host", "\"a"},
      {"empty value is empty, not the default", "[COMM]\nPort=\n", "Port", ""},
      {"missing key gives the default", "[COMM]\nPort=1\n", "Host", def},
      {"missing section gives the default", "[OTHER]\nHost=a\n", "Host", def},
      {"key of another section not taken", "[OTHER]\nHost=a\n[COMM]\nPort=1\n", "Host", def},
      {"first key wins", "[COMM]\nHost=first\nHost=second\n", "Host", "first"},
      {"first section of a name wins", "[COMM]\nPort=1\n[COMM]\nHost=b\n", "Host", def},
      {"equals sign in value", "[COMM]\nHost=a=b\n", "Host", "a=b"},
      {"CR line ends", "[COMM]\rPort=1\rHost=a\r", "Host", "a"},
      {"CR LF line ends", "[COMM]\r\nHost=a\r\nPort=1\r\n", "Host", "a"},
      {"no line end at the end", "[COMM]\nHost=a", "Host", "a"},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF[COMM]\nHost=\xC3\xA4\n", "Host",
       QString::fromUtf16(u"\u00e4")},
      {"UTF-8 without byte-order mark", "[COMM]\nHost=\xC3\xA4\n", "Host",
       QString::fromUtf16(u"\u00e4")},
      {"Latin-1 without byte-order mark",
       "[COMM]\nNodeId=s=Gr\xfc\xdf"
       "e\n",
       "NodeId", QString::fromUtf16(u"s=Gr\u00fc\u00dfe")},
      {"Windows-1252 letters of 0x80 to 0x9F", "[COMM]\nHost=\x80\x8a\x93\x9f\n", "Host",
       QString::fromUtf16(u"\u20ac\u0160\u201c\u0178")},
      {"Windows-1252's unassigned bytes stay their control characters",
       "[COMM]\nHost=\x81\x8d\x8f\x90\x9d\n", "Host",
       QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d")},
      {"one byte that is no UTF-8 makes the whole file Windows-1252",
       "[COMM]\nHost=\xC3\xA4\nPort=\xe4\n", "Host", QString::fromUtf16(u"\u00c3\u00a4")},
      {"UTF-8 cut in the middle of a letter is no UTF-8", "[COMM]\nHost=a\xC3", "Host",
       QString::fromUtf16(u"a\u00c3")},
      {"UTF-16 LE with byte-order mark", utf16le("[COMM]\r\nHost=\u00e4b\r\n", true), "Host",
       QString::fromUtf16(u"\u00e4b")},
      {"UTF-16 BE with byte-order mark", utf16be("[COMM]\nHost=h\n"), "Host", "h"},
      {"value cut at 2047 characters", long3000, "Host", QString(2047, u'x')},
      {"line without equals sign ignored", "[COMM]\nHost\nHost=a\n", "Host", "a"},
      {"binary garbage", QByteArray("\x00\xff\xfe\x01[\x80]=\x00\n", 11), "Host", def},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const IniFile ini(writeIni(dir, c.content));
    EXPECT_EQ(ini.readString(QStringLiteral("COMM"), c.key, def), c.expected) << c.name;
  }
}

TEST(IniFile, UnreadableFileGivesTheDefaults) {
  QTemporaryDir dir;
  const QString def = QStringLiteral("d");
  EXPECT_EQ(IniFile(dir.filePath(QStringLiteral("absent.INI"))).readString("COMM", "Host", def),
            def);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("dir.INI")));
  EXPECT_EQ(IniFile(dir.filePath(QStringLiteral("dir.INI"))).readString("COMM", "Host", def), def);
}

TEST(IniFile, HugeFileAndHugeLine) {
  QTemporaryDir dir;
  QByteArray content = "[OTHER]\n";
  while (content.size() < 10 * 1024 * 1024) content += "Key=" + QByteArray(1000, 'v') + "\n";
  content += "[COMM]\nJunk=" + QByteArray(100000, 'j') + "\nHost=late\n";
  const IniFile ini(writeIni(dir, content));
  EXPECT_EQ(ini.readString("COMM", "Host", "d"), "late");
  EXPECT_EQ(ini.readString("COMM", "Junk", "d").size(), IniFile::kMaxValueLength);
}

TEST(IniFile, NeverWrites) {
  QTemporaryDir dir;
  const QString path = writeIni(dir, "[COMM]\nHost=a\n");
  const QByteArray before = [&] {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  { IniFile(path).readString("COMM", "Missing", "d"); }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}
