// SPDX-License-Identifier: GPL-3.0-or-later
// The splash and About windows and the order of the program's windows, driven by keys and clicks;
// "System Info. " over a scripted registry and program starter.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/form1.h"
#include "ui/frm_about.h"
#include "ui/frm_splash.h"
#include "ui/program_windows.h"
#include "ui/system_info.h"
#include "ui_test_support.h"

namespace varento {
namespace {

// Drives the real ProgramWindows object through Qt Test with synthetic keys and clicks, then reads
// the result from window visibility, signal counts and the logs kept by the fakes. init() builds a
// new program with its own fakes before each test row and cleanup() destroys it, while the
// simulation state and the generator last for the whole run. Tests reach a window through
// startSplash(), dismissSplash() and openAbout(), which must run in that order because each window
// opens from the one before. The system-info and key-value tests need no window: they call
// StartSysInfo() and GetKeyValue() directly on local fakes.
constexpr long kNotFound = 2;               // ERROR_FILE_NOT_FOUND
constexpr long kMoreData = 234;             // ERROR_MORE_DATA
constexpr unsigned long kExpandString = 2;  // REG_EXPAND_SZ
const std::string kFirstKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
const std::string kSecondKey = "SOFTWARE\\Microsoft\\Shared Tools Location";

// Keys of HKEY_LOCAL_MACHINE with their values, and a log of what was opened, read and closed.
class FakeRegistry final : public RegistryApi {
 public:
  // The raw bytes as the registry would hold them: a terminating NUL counts in data.size() when
  // the test puts one there, and may be left out on purpose.
  struct Value {
    unsigned long type;
    std::string data;
  };

  // Creates the key along with its first value, so a key for which nothing was set does not exist
  // at all and OpenKey() fails on it.
  void Set(const std::string& key, const std::string& name, Value value) { keys_[key][name] = std::move(value); }
  void SetString(const std::string& key, const std::string& name, const std::string& text) {
    Set(key, name, {kStringType, text + '\0'});
  }

  // Logs the name before looking it up, so that failed attempts show in `opens` too; the tests
  // rely on this to see which keys were tried and in what order. `opened` is left untouched on
  // failure.
  long OpenKey(Key root, const std::string& subKey, Key& opened) override {
    opens.push_back(subKey);
    const auto found = keys_.find(subKey);
    if (root != kLocalMachine || found == keys_.end()) return kNotFound;
    // Each opening gets a fresh handle, 101 for the first, so a handle kept after CloseKey()
    // matches no later key.
    handles_[++lastHandle_] = subKey;
    opened = lastHandle_;
    ++openKeys;
    return 0;
  }
  // `size` goes in as the room in `data` and comes out as the size of the value. The key must be
  // open: at() throws on a handle that was closed or not given out here.
  long QueryValue(Key key, const std::string& valueName, unsigned long& type, unsigned char* data,
                  unsigned long& size) override {
    // Recorded on entry, because `size` is overwritten below with the length of the value.
    bufferSizes.push_back(size);
    const auto& values = keys_.at(handles_.at(key));
    const auto found = values.find(valueName);
    if (found == values.end()) return kNotFound;
    const Value& value = found->second;
    // A value that exactly fills the buffer still fits: 1024 bytes into 1024 are copied, 1025 give
    // kMoreData with the needed size, and `data` and `type` stay as they were.
    if (value.data.size() > size) {
      size = static_cast<unsigned long>(value.data.size());
      return kMoreData;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    type = value.type;
    size = static_cast<unsigned long>(value.data.size());
    return 0;
  }
  void CloseKey(Key key) override {
    handles_.erase(key);
    // Counts down even for an unknown handle, so a second close of the same key leaves openKeys at
    // -1 and a forgotten close leaves it at 1; a test that expects 0 catches both.
    --openKeys;
  }

  std::vector<std::string> opens;
  std::vector<unsigned long> bufferSizes;
  int openKeys = 0;

 private:
  std::map<std::string, std::map<std::string, Value>> keys_;
  std::map<Key, std::string> handles_;
  Key lastHandle_ = 100;
};

// Stands in for starting programs and looking up files. A path in neither set fails, and the two
// sets are independent, so a program can exist and yet fail to start.
class FakeStarter final : public ProgramStarter {
 public:
  bool Start(const std::string& path) override {
    // Logged before the outcome is known, so a failed start counts as an attempt; FileExists()
    // leaves no trace in the log.
    attempts.push_back(path);
    return startable.count(path) > 0;
  }
  bool FileExists(const std::string& path) override { return existing.count(path) > 0; }

  std::set<std::string> startable;
  std::set<std::string> existing;
  std::vector<std::string> attempts;
};

struct SysInfoCase {
  const char* name;
  // An empty map means that the key itself is missing, not that it is present without values.
  std::map<std::string, FakeRegistry::Value> first;   // values under the first key
  std::map<std::string, FakeRegistry::Value> second;  // values under the second key
  std::set<std::string> startable;
  std::set<std::string> existing;
  // The expected results: what StartSysInfo() returns, then the exact paths it tries to start and
  // the keys it opens, both in order.
  bool started;
  std::vector<std::string> attempts;
  std::vector<std::string> opens;
};

// Appends the NUL that a string value normally carries, so the stored size is one more than the
// length of the text.
FakeRegistry::Value Sz(const std::string& text) { return {RegistryApi::kStringType, text + '\0'}; }

const std::string kMsInfo = "C:\\Program Files\\Common Files\\Microsoft Shared\\MSInfo\\msinfo32.exe";
const std::string kToolsDir = "C:\\Program Files\\Common Files\\Microsoft Shared\\MSInfo";
// Differs from kMsInfo only in the case of the file name. The fakes compare paths exactly, so
// `attempts` tells whether a path came from the first key or was built from the folder under the
// second.
const std::string kToolsProgram = kToolsDir + "\\MSINFO32.EXE";

const std::vector<SysInfoCase>& SysInfoCases() {
  // Where no start is expected, the rows make the wrong choice possible and visible. With the
  // program missing, both the folder and the program are startable, so skipping the file check
  // would show in `attempts`. With a second value of another type, "\MSINFO32.EXE" exists, the
  // path that an empty folder name would produce.
  static const std::vector<SysInfoCase> cases{
      {"first value found and started",
       {{"PATH", Sz(kMsInfo)}},
       {{"MSINFO", Sz(kToolsDir)}},
       {kMsInfo},
       {kToolsProgram},
       true,
       {kMsInfo},
       {kFirstKey}},
      {"first value found, start fails: second key not tried",
       {{"PATH", Sz(kMsInfo)}},
       {{"MSINFO", Sz(kToolsDir)}},
       {kToolsProgram},
       {kToolsProgram},
       false,
       {kMsInfo},
       {kFirstKey}},
      {"first value of another type: no program, second key not tried",
       {{"PATH", {kExpandString, kMsInfo + '\0'}}},
       {{"MSINFO", Sz(kToolsDir)}},
       {kToolsProgram},
       {kToolsProgram},
       false,
       {},
       {kFirstKey}},
      {"first key without the value: second value with its program",
       {{"OTHER", Sz(kMsInfo)}},
       {{"MSINFO", Sz(kToolsDir)}},
       {kToolsProgram},
       {kToolsProgram},
       true,
       {kToolsProgram},
       {kFirstKey, kSecondKey}},
      {"only the second value, program present",
       {},
       {{"MSINFO", Sz(kToolsDir)}},
       {kToolsProgram},
       {kToolsProgram},
       true,
       {kToolsProgram},
       {kFirstKey, kSecondKey}},
      {"only the second value, program missing",
       {},
       {{"MSINFO", Sz(kToolsDir)}},
       {kToolsProgram, kToolsDir},
       {},
       false,
       {},
       {kFirstKey, kSecondKey}},
      {"only the second value, present but the start fails",
       {},
       {{"MSINFO", Sz(kToolsDir)}},
       {},
       {kToolsProgram},
       false,
       {kToolsProgram},
       {kFirstKey, kSecondKey}},
      {"second value of another type",
       {},
       {{"MSINFO", {kExpandString, kToolsDir + '\0'}}},
       {kToolsProgram},
       {kToolsProgram, "\\MSINFO32.EXE"},
       false,
       {},
       {kFirstKey, kSecondKey}},
      {"neither value", {}, {}, {kMsInfo}, {kToolsProgram}, false, {}, {kFirstKey, kSecondKey}},
  };
  return cases;
}

// Qt Test runs the private slots in order of declaration, and takes the rows of a test from the
// slot of the same name ending in _data. init() and cleanup() surround every row, not just every
// function.
class WindowsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the first test. All the programs built later are given this same state, so a
  // test must not count on finding it untouched.
  void initTestCase() { state_ = std::make_unique<SimulationState>(); }

  void init() {
    dir_ = std::make_unique<test::TemporaryWorkingDirectory>();
    auto registry = std::make_unique<FakeRegistry>();
    auto starter = std::make_unique<FakeStarter>();
    // Plain pointers are taken before ownership moves into the program. They let a test read the
    // fakes afterwards, and must not be used once cleanup() has destroyed the program.
    registry_ = registry.get();
    starter_ = starter.get();
    auto sink = std::make_unique<test::RecordingSink>();
    sink_ = sink.get();
    program_ =
        std::make_unique<ProgramWindows>(*state_, generator_, std::move(registry), std::move(starter), std::move(sink));
  }

  // Runs after a failed test as well. The program goes before the directory it was created in, the
  // reverse of init().
  void cleanup() {
    program_.reset();
    dir_.reset();
  }

  void splash_shows_its_controls_on_grey_until_the_user_acts() {
    FrmSplash* splash = startSplash();
    QVERIFY(!program_->mainWindow().isVisible());
    QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(splash->palette().color(QPalette::Window), QColor(224, 224, 224));
    const std::map<QString, QString> texts{
        {"lblProductName", "VARENTO"}, {"lblPlatform", "Windows XP, Vista, 7, 8"}, {"lblVersion", "V. 1.1"}};
    for (const auto& [name, text] : texts) QCOMPARE(splash->findChild<QLabel*>(name)->text(), text);
    for (const char* name : {"lblCopyright", "lblCompany", "Label1"})
      QVERIFY(!splash->findChild<QLabel*>(name)->text().isEmpty());
    QVERIFY(!splash->findChild<QLabel*>("imgLogo")->pixmap().isNull());

    // A fixed wait is needed to show that nothing happens, since there is no condition to poll
    // for.
    QTest::qWait(50);  // no timer takes it away
    QVERIFY(program_->splash());
  }

  void splash_key_dismisses_only_when_it_types_a_character_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("dismisses");
    // Return, Escape, Backspace and Tab belong here because they produce control characters,
    // though nothing printable. Arrows, function keys and modifiers produce no character.
    for (int key : {Qt::Key_A, Qt::Key_Z, Qt::Key_5, Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape,
                    Qt::Key_Backspace, Qt::Key_Tab})
      QTest::addRow("%s", qPrintable(QKeySequence(key).toString())) << key << true;
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_F1, Qt::Key_F10, Qt::Key_Shift,
                    Qt::Key_Control, Qt::Key_Home, Qt::Key_PageDown})
      QTest::addRow("%s", qPrintable(QKeySequence(key).toString())) << key << false;
  }
  void splash_key_dismisses_only_when_it_types_a_character() {
    QFETCH(int, key);
    QFETCH(bool, dismisses);
    FrmSplash* splash = startSplash();
    QTest::keyClick(splash, static_cast<Qt::Key>(key));
    checkDismissed(dismisses);
  }

  void splash_click_dismisses_except_on_the_version_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("dismisses");
    for (const char* name :
         {"Frame1", "imgLogo", "lblProductName", "lblPlatform", "lblCopyright", "lblCompany", "Label1"})
      QTest::newRow(name) << name << true;
    QTest::newRow("lblVersion") << "lblVersion" << false;
  }
  void splash_click_dismisses_except_on_the_version() {
    QFETCH(QString, control);
    QFETCH(bool, dismisses);
    FrmSplash* splash = startSplash();
    auto* widget = splash->findChild<QWidget*>(control);
    QVERIFY(widget);
    // The position is in the widget's own coordinates, hence rect() and not geometry().
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    checkDismissed(dismisses);
  }

  void splash_is_dismissed_once() {
    FrmSplash* splash = startSplash();
    QSignalSpy dismissed(splash, &FrmSplash::dismissed);
    QTest::keyClick(splash, Qt::Key_A);
    // Uses the splash after the first key has dismissed it, so the window object must outlive its
    // own dismissal until events are next processed. Deleting it at once would make this line
    // touch freed memory.
    QTest::keyClick(splash, Qt::Key_B);
    QCOMPARE(dismissed.count(), 1);
    checkDismissed(true);
  }

  void splash_closed_without_dismissal_ends_the_program() {
    // The spy is attached before the start so that no early signal escapes it.
    QSignalSpy finished(program_.get(), &ProgramWindows::finished);
    startSplash()->close();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!program_->mainWindow().isVisible());
  }

  void about_shows_its_content_centred_on_the_main_window() {
    FrmAbout* about = openAbout();
    QCOMPARE(about->windowTitle(), QStringLiteral("About..."));
    QVERIFY(!about->isModal());
    QVERIFY(!about->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!about->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!about->windowIcon().isNull());
    QCOMPARE(about->findChild<QLabel*>("lblTitle")->text(), QStringLiteral("VARENTO"));
    QVERIFY(about->findChild<QLabel*>("lblTitle")->font().bold());
    QCOMPARE(about->findChild<QLabel*>("lblVersion")->text(), QStringLiteral("V. 1.1"));
    QCOMPARE(about->findChild<QLabel*>("lblDisclaimer")->text(),
             QStringLiteral("Descripción: Este software calcula errores de medidas indirectas por el método Monte "
                            "Carlo."));
    QCOMPARE(about->findChild<QPushButton*>("cmdSysInfo")->text(), QStringLiteral("System Info. "));
    auto* ok = about->findChild<QPushButton*>("cmdOK");
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    QVERIFY(ok->isDefault());
    QVERIFY(!about->findChild<QLabel*>("Image1")->pixmap().isNull());
    const QPoint offset = about->frameGeometry().center() - program_->mainWindow().frameGeometry().center();
    // Centres are whole pixels and the two frames may differ in parity, so a small offset is
    // allowed: (2,-1) adds up to 3 and passes, (3,2) adds up to 5 and fails.
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    // Modeless: the main window still takes input.
    QVERIFY(program_->mainWindow().isEnabled());
    QVERIFY(!QApplication::activeModalWidget());
  }

  void about_opens_once_and_comes_to_the_front() {
    openAbout();
    // A QPointer turns null if the window is deleted, so the comparison below also fails when a
    // second trigger replaces the window with a new one.
    QPointer<FrmAbout> first = program_->about();
    aboutAction()->trigger();
    aboutAction()->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(program_->about(), first.data());
    QCOMPARE(aboutWindows(), 1);
  }

  void about_closes_and_opens_anew_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ok") << "Ok";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Enter on Ok") << "Enter";
    QTest::newRow("close box") << "close";
  }
  void about_closes_and_opens_anew() {
    QFETCH(QString, how);
    QPointer<FrmAbout> about = openAbout();
    if (how == "Ok") QTest::mouseClick(about->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    if (how == "Escape") QTest::keyClick(about, Qt::Key_Escape);
    // Sent to whichever child has the focus when the window opens; the row passes only if Return
    // there closes the window, so it also checks the initial focus.
    if (how == "Enter") QTest::keyClick(about->focusWidget(), Qt::Key_Return);
    if (how == "close") about->close();
    // Waits for the QPointer to turn null: closing has to delete the window, not just hide it, and
    // the deletion may need a turn of the event loop.
    QTRY_VERIFY(!about);
    QVERIFY(!program_->about());
    QCOMPARE(aboutWindows(), 0);

    // The main window is still visible, so openAbout() goes straight to the menu action without
    // starting the program again.
    QVERIFY(openAbout());
    QCOMPARE(aboutWindows(), 1);
  }

  void about_enter_presses_the_button_that_has_the_focus() {
    QPointer<FrmAbout> about = openAbout();
    auto* sysInfo = about->findChild<QPushButton*>("cmdSysInfo");
    // Ok is the default button, so this checks that Return goes to the focused button instead: a
    // message is recorded and the window stays open, where Ok would have closed it.
    sysInfo->setFocus();
    QTest::keyClick(sysInfo, Qt::Key_Return);
    QCOMPARE(sink_->texts(), QStringList{QString::fromUtf8(kSysInfoUnavailable.data())});
    QVERIFY(about);
    QVERIFY(about->isVisible());
  }

  void sys_info_button_shows_the_message_and_the_window_stays() {
    QPointer<FrmAbout> about = openAbout();
    QTest::mouseClick(about->findChild<QPushButton*>("cmdSysInfo"), Qt::LeftButton);
    QCOMPARE(sink_->texts(), QStringList{QString::fromUtf8(kSysInfoUnavailable.data())});
    // init() puts no key into the program's registry, so both lookups fail in turn and the message
    // follows.
    QCOMPARE(registry_->opens, (std::vector<std::string>{kFirstKey, kSecondKey}));
    QVERIFY(about && about->isVisible());
  }

  void sys_info_finds_and_starts_the_tool_data() {
    QTest::addColumn<int>("index");
    // A row carries just its index; the table is a static that lives for the whole run, so the
    // test can look its case up again.
    for (std::size_t i = 0; i < SysInfoCases().size(); ++i)
      QTest::newRow(SysInfoCases()[i].name) << static_cast<int>(i);
  }
  void sys_info_finds_and_starts_the_tool() {
    QFETCH(int, index);
    const SysInfoCase& c = SysInfoCases()[static_cast<std::size_t>(index)];
    FakeRegistry registry;
    // With no values Set() is not called and the key stays absent, which differs from the "OTHER"
    // row, where the key opens but lacks PATH.
    if (!c.first.empty()) {
      for (const auto& [name, value] : c.first) registry.Set(kFirstKey, name, value);
    }
    for (const auto& [name, value] : c.second) registry.Set(kSecondKey, name, value);
    FakeStarter starter;
    starter.startable = c.startable;
    starter.existing = c.existing;

    QCOMPARE(StartSysInfo(registry, starter), c.started);
    QCOMPARE(starter.attempts, c.attempts);
    QCOMPARE(registry.opens, c.opens);
    // Checked for every row, so a key must be closed on the failing paths too.
    QCOMPARE(registry.openKeys, 0);
  }

  void key_value_keeps_the_data_up_to_its_terminating_nul_in_1024_bytes_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<unsigned long>("type");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("text");
    // One byte short of the limit, so that the rows can reach 1024 with one more byte and 1025
    // with two.
    const QByteArray fill(1023, 'a');
    // The text has 8 characters; the explicit length of 9 takes in the literal's own NUL. The
    // values streamed into a row must have exactly the column's type, which is why the type
    // constants are unsigned long.
    QTest::newRow("with its NUL") << QByteArray("C:\\x.exe", 9) << RegistryApi::kStringType << true
                                  << QByteArray("C:\\x.exe");
    QTest::newRow("without a NUL") << QByteArray("C:\\x.exe") << RegistryApi::kStringType << true
                                   << QByteArray("C:\\x.exe");
    QTest::newRow("only a NUL") << QByteArray(1, '\0') << RegistryApi::kStringType << true << QByteArray();
    QTest::newRow("1024 bytes, the last the NUL")
        << fill + QByteArray(1, '\0') << RegistryApi::kStringType << true << fill;
    QTest::newRow("1024 bytes, no NUL") << fill + "b" << RegistryApi::kStringType << true << fill + "b";
    // One byte too many: the query reports kMoreData, and the result is a failure with empty text,
    // not a cut-off string.
    QTest::newRow("1025 bytes") << fill + "bc" << RegistryApi::kStringType << false << QByteArray();
    // A value of another type counts as found but yields no text, which is what keeps
    // StartSysInfo() from going on to the second key.
    QTest::newRow("another type") << QByteArray("C:\\x.exe", 9) << kExpandString << true << QByteArray();
  }
  void key_value_keeps_the_data_up_to_its_terminating_nul_in_1024_bytes() {
    QFETCH(QByteArray, data);
    QFETCH(unsigned long, type);
    QFETCH(bool, found);
    QFETCH(QByteArray, text);
    FakeRegistry registry;
    registry.Set(kFirstKey, "PATH", {type, data.toStdString()});
    // Filled beforehand so that a function that leaves its output alone, instead of clearing it,
    // is noticed.
    std::string value = "left over";
    QCOMPARE(GetKeyValue(registry, RegistryApi::kLocalMachine, kFirstKey, "PATH", value), found);
    QCOMPARE(QByteArray::fromStdString(value), text);
    // Exactly one query with a 1024-byte buffer: no call to ask for the size first and no retry
    // with a larger one.
    QCOMPARE(registry.bufferSizes, std::vector<unsigned long>{1024});
    QCOMPARE(registry.openKeys, 0);
  }

  void key_value_of_a_missing_key_or_value_is_empty() {
    FakeRegistry registry;
    registry.SetString(kFirstKey, "PATH", "C:\\x.exe");
    std::string value = "left over";
    QVERIFY(!GetKeyValue(registry, RegistryApi::kLocalMachine, kSecondKey, "PATH", value));
    QVERIFY(value.empty());
    value = "left over";
    // Here the key opens and only the value is missing, so the check of openKeys below covers
    // closing after a failed query.
    QVERIFY(!GetKeyValue(registry, RegistryApi::kLocalMachine, kFirstKey, "MSINFO", value));
    QVERIFY(value.empty());
    QCOMPARE(registry.openKeys, 0);
  }

  // On Windows the outcome would depend on the machine, so the body is empty there and the test
  // passes without checking anything.
  void system_registry_here_finds_nothing() {
#ifndef _WIN32
    FakeStarter starter;
    QVERIFY(!StartSysInfo(*SystemRegistry(), starter));
    QVERIFY(starter.attempts.empty());
#endif
  }

  void program_runs_until_the_main_and_the_about_window_are_both_closed() {
    QSignalSpy finished(program_.get(), &ProgramWindows::finished);
    QPointer<FrmAbout> about = openAbout();

    program_->mainWindow().close();
    // Gives a premature finished() time to arrive before the count is compared with 0.
    QTest::qWait(20);
    QVERIFY(!program_->mainWindow().isVisible());
    QVERIFY(about && about->isVisible());
    QCOMPARE(finished.count(), 0);

    about->close();
    QTRY_COMPARE(finished.count(), 1);
  }

  void program_ends_when_the_main_window_closes_without_an_about_window() {
    QSignalSpy finished(program_.get(), &ProgramWindows::finished);
    dismissSplash();
    program_->mainWindow().close();
    QTRY_COMPARE(finished.count(), 1);
  }

 private:
  FrmSplash* startSplash() {
    program_->start();
    FrmSplash* splash = program_->splash();
    // QVERIFY leaves a function with a plain return, which does not fit one that returns a
    // pointer; qFatal ends the whole run instead, so callers need not check for null.
    if (!splash || !QTest::qWaitForWindowExposed(splash)) qFatal("the splash window did not show");
    return splash;
  }

  // A failed check returns from this helper alone, not from the test that called it, so the tests
  // call it as their last step.
  void checkDismissed(bool dismissed) {
    if (dismissed) {
      // Dismissal is polled for, as it may take some turns of the event loop; the opposite case
      // has to wait a fixed time and look again.
      QTRY_VERIFY(!program_->splash());
      QVERIFY(program_->mainWindow().isVisible());
    } else {
      QTest::qWait(20);
      QVERIFY(program_->splash());
      QVERIFY(program_->splash()->isVisible());
      QVERIFY(!program_->mainWindow().isVisible());
    }
  }

  // Starts the program itself, so it must not follow startSplash() in the same test. It returns
  // once the main window is on screen and can take input.
  void dismissSplash() {
    QTest::keyClick(startSplash(), Qt::Key_Space);
    QTRY_VERIFY(!program_->splash());
    if (!QTest::qWaitForWindowExposed(&program_->mainWindow())) qFatal("the main window did not show");
  }

  // Found by object name, not by the text of the menu entry.
  QAction* aboutAction() const { return program_->mainWindow().findChild<QAction*>("About"); }

  FrmAbout* openAbout() {
    // A hidden main window is taken to mean that the program has not started yet, so this must not
    // be called after a test has closed the main window.
    if (!program_->mainWindow().isVisible()) dismissSplash();
    aboutAction()->trigger();
    FrmAbout* about = program_->about();
    if (!about || !QTest::qWaitForWindowExposed(about)) qFatal("the About window did not show");
    return about;
  }

  static int aboutWindows() {
    int count = 0;
    // The list includes hidden windows, so a count of 0 shows that the About window was destroyed,
    // not merely closed.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<FrmAbout*>(widget)) ++count;
    return count;
  }

  // Members are destroyed in reverse order, so program_, declared last, goes before the state and
  // the generator it was given.
  std::unique_ptr<SimulationState> state_;
  UniformGenerator generator_;
  std::unique_ptr<test::TemporaryWorkingDirectory> dir_;
  FakeRegistry* registry_ = nullptr;
  FakeStarter* starter_ = nullptr;
  test::RecordingSink* sink_ = nullptr;
  std::unique_ptr<ProgramWindows> program_;
};

}  // namespace
}  // namespace varento

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it, at the end of the same file; without that the build fails at link time.
int main(int argc, char* argv[]) { return varento::test::RunOffscreen<varento::WindowsTest>(argc, argv); }

#include "windows_test.moc"
