/*
 * Tests the scene and bank file formats and their disk operations. EncodeScene and EncodeBank
 * prefix a magic that depends on the Edition. The matching decoders refuse the other edition's
 * bytes and, for the J edition only, also accept a body without magic. Password bytes never reach
 * a file. The Read and Write functions return a FileError, and on failure they keep the
 * destination or the existing file as it was and leave no temporary file; other helpers name a
 * program after a file and apply a loaded scene to a ConsoleState.
 */
#include "core/operations/parameter_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <memory>

#include "temp_dir.h"

namespace zorvan {
namespace {

using test::TempDir;

// A scene whose every field is recognisable.
SceneContent SampleScene() {
  SceneContent s;
  TextToField("Hall", s.name.data(), kNameSize);
  SetFactoryDefaults(s.image);
  s.image.SetI16(Region::kInput, 2, in_field::kGain, 345);
  s.image.SetI16(Region::kOutput, 7, out_field::kDelay, 1470);
  // Every third lock flag is set, so a shifted or dropped flag changes the pattern.
  for (int k = 0; k < kLockFlagCount; ++k) s.lock_flags[k] = (k % 3 == 0) ? 1 : 0;
  // Entries from 48 on are the password bytes. They are filled with 'p' so that a file which wrote
  // them would show it.
  for (int k = 48; k < kLockFlagCount; ++k) s.lock_flags[k] = 'p';
  return s;
}

std::unique_ptr<BankContent> SampleBank() {
  auto bank = std::make_unique<BankContent>();
  for (int i = 0; i < kProgramCount; ++i) {
    // Each program gets its own gain, name and first lock byte, so swapped or shifted programs in
    // a bank file are detected. All of them carry the password Secret, which a saved file must not
    // keep.
    ProgramSlot& slot = (*bank)[i];
    SetFactoryDefaults(slot.image);
    slot.image.SetI16(Region::kInput, 0, in_field::kGain, 100 + i);
    TextToField("Prog" + std::to_string(i + 1), slot.name.data(), kNameSize);
    slot.lock = {uint8_t(i), 0, 0, 0, 0, 0, 'S', 'e', 'c', 'r', 'e', 't'};
  }
  return bank;
}

TEST(SceneFile, MagicAndSizePerEdition) {
  const SceneContent scene = SampleScene();
  const auto s = EncodeScene(Edition::kS, scene);
  const auto j = EncodeScene(Edition::kJ, scene);
  // Both editions carry the same 1926-byte body: 1932 minus a 6-byte magic, or 1933 minus 7.
  ASSERT_EQ(s.size(), 1932u);
  ASSERT_EQ(j.size(), 1933u);
  // The first magic byte counts the characters that follow it: 5 then five characters, or 6 then
  // six.
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 6), (std::vector<uint8_t>{5, '5', '4', '0', '.', '1'}));
  EXPECT_EQ(std::vector<uint8_t>(j.begin(), j.begin() + 7),
            (std::vector<uint8_t>{6, '4', '4', '0', '2', '.', '1'}));

  for (Edition e : {Edition::kS, Edition::kJ}) {
    SceneContent back;
    ASSERT_TRUE(DecodeScene(e, EncodeScene(e, scene), back));
    EXPECT_EQ(back.name, scene.name);
    EXPECT_EQ(back.image, scene.image);
  }
  SceneContent untouched;
  // Each edition's decoder refuses the other's bytes, whose size and magic differ.
  EXPECT_FALSE(DecodeScene(Edition::kJ, s, untouched));
  EXPECT_FALSE(DecodeScene(Edition::kS, j, untouched));
}

TEST(SceneFile, PasswordBytesAreNeverWritten) {
  const auto bytes = EncodeScene(Edition::kS, SampleScene());
  // An S scene is laid out as 6 magic bytes, then the name, the image and the lock flags.
  const size_t locks = 6 + kNameSize + kImageSize;
  for (int k = 0; k < 48; ++k) EXPECT_EQ(bytes[locks + k], k % 3 == 0 ? 1 : 0) << k;
  // Password positions are written as zero, not as the 'p' the scene held.
  for (int k = 48; k < kLockFlagCount; ++k) EXPECT_EQ(bytes[locks + k], 0) << k;
}

TEST(SceneFile, HeaderlessFileOnlyInTheJEdition) {
  const SceneContent scene = SampleScene();
  auto bytes = EncodeScene(Edition::kJ, scene);
  // Strips the 7-byte J magic, leaving the bare 1926-byte body.
  bytes.erase(bytes.begin(), bytes.begin() + 7);
  ASSERT_EQ(bytes.size(), 1926u);
  SceneContent back;
  ASSERT_TRUE(DecodeScene(Edition::kJ, bytes, back));
  EXPECT_EQ(back.name, scene.name);
  EXPECT_EQ(back.image, scene.image);
  // The S edition has no headerless form, so the same bytes fail there.
  EXPECT_FALSE(DecodeScene(Edition::kS, bytes, back));
}

TEST(BankFile, MagicHeaderlessAndPasswordAsSpaces) {
  const auto bank = SampleBank();
  const auto s = EncodeBank(Edition::kS, *bank);
  const auto j = EncodeBank(Edition::kJ, *bank);
  // The bank body is 56520 bytes in both editions; only the magic length differs.
  ASSERT_EQ(s.size(), 6u + 56520u);
  ASSERT_EQ(j.size(), 7u + 56520u);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(j[0], 6);

  auto back = std::make_unique<BankContent>();
  ASSERT_TRUE(DecodeBank(Edition::kS, s, *back));
  for (int i = 0; i < kProgramCount; ++i) {
    EXPECT_EQ((*back)[i].image, (*bank)[i].image);
    EXPECT_EQ((*back)[i].name, (*bank)[i].name);
    // Each lock keeps its first byte i, but the password comes back as six spaces because the file
    // stored spaces.
    EXPECT_EQ((*back)[i].lock, (LockRecord{uint8_t(i), 0, 0, 0, 0, 0, ' ', ' ', ' ', ' ', ' ', ' '}));
  }
  EXPECT_FALSE(DecodeBank(Edition::kJ, s, *back));
  EXPECT_FALSE(DecodeBank(Edition::kS, j, *back));

  std::vector<uint8_t> headerless(j.begin() + 7, j.end());
  EXPECT_TRUE(DecodeBank(Edition::kJ, headerless, *back));
  EXPECT_FALSE(DecodeBank(Edition::kS, headerless, *back));
}

// Every size but the exact ones is refused, and the destination keeps what it had.
TEST(ParameterFiles, WrongSizesAreRefusedAndChangeNothing) {
  TempDir dir;
  const SceneContent scene = SampleScene();
  const auto bank = SampleBank();
  for (Edition e : {Edition::kS, Edition::kJ}) {
    const auto good_scene = EncodeScene(e, scene);
    const auto good_bank = EncodeBank(e, *bank);
    struct Case {
      const char* what;
      std::vector<uint8_t> bytes;
      bool bank;
    };
    // scene magic only keeps good_scene[0] + 1 bytes: the count byte plus the characters it
    // counts.
    std::vector<Case> cases = {
        {"empty scene", {}, false},
        {"scene one short", {good_scene.begin(), good_scene.end() - 1}, false},
        {"scene one long", good_scene, false},
        {"scene magic only", {good_scene.begin(), good_scene.begin() + good_scene[0] + 1}, false},
        {"bank one short", {good_bank.begin(), good_bank.end() - 1}, true},
        {"bank one long", good_bank, true},
        {"scene as bank", good_scene, true},
    };
    // The one-long cases start as copies of the good encodings and get a trailing zero byte here,
    // after the list is built.
    cases[2].bytes.push_back(0);
    cases[5].bytes.push_back(0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // One path is reused, so each case overwrites the previous file.
      const std::string path = dir.File("f.bin");
      TempDir::Write(path, c.bytes);
      if (c.bank) {
        auto into = std::make_unique<BankContent>();
        (*into)[4].name[0] = 'K';
        EXPECT_EQ(ReadBankFile(path, e, *into), FileError::kBadContent);
        // The mark at program 4 survives the refused read, so nothing of the bad file was copied
        // in.
        EXPECT_EQ((*into)[4].name[0], 'K');
      } else {
        SceneContent into;
        into.name[0] = 'K';
        EXPECT_EQ(ReadSceneFile(path, e, into), FileError::kBadContent);
        EXPECT_EQ(into.name[0], 'K');
        // The image must still be the value-initialised ParameterImage, not factory defaults or
        // partly read data.
        EXPECT_EQ(into.image, ParameterImage{});
      }
    }
  }
}

TEST(ParameterFiles, MissingFileIsAReadError) {
  TempDir dir;
  SceneContent into;
  EXPECT_EQ(ReadSceneFile(dir.File("absent.dia1s"), Edition::kS, into), FileError::kCannotRead);
  // Passing the folder itself counts as a read error, not as bad content.
  EXPECT_EQ(ReadSceneFile(dir.path().string(), Edition::kS, into), FileError::kCannotRead);  // a folder
  EXPECT_STREQ(MessageFor(FileError::kCannotRead).en, "File read Error");
  EXPECT_STREQ(MessageFor(FileError::kBadContent).en, "MusicFile read Error");
  EXPECT_STREQ(MessageFor(FileError::kBadContent).zh, "音乐文件读错误");
  EXPECT_STREQ(MessageFor(FileError::kCannotWrite).en, "MusicFile Write Error");
}

TEST(ParameterFiles, SaveAndLoadThroughDisk) {
  TempDir dir;
  const SceneContent scene = SampleScene();
  const std::string path = dir.File("hall.dia1j");
  ASSERT_EQ(WriteSceneFile(path, Edition::kJ, scene), FileError::kNone);
  // A J scene on disk is the 1933-byte encoding.
  EXPECT_EQ(TempDir::Read(path).size(), 1933u);
  SceneContent back;
  ASSERT_EQ(ReadSceneFile(path, Edition::kJ, back), FileError::kNone);
  EXPECT_EQ(back.image, scene.image);
  EXPECT_EQ(dir.EntryCount(), 1u);  // no temporary file left behind

  // Replacing an existing file.
  SceneContent other = scene;
  other.image.SetI16(Region::kInput, 0, in_field::kGain, 1);
  ASSERT_EQ(WriteSceneFile(path, Edition::kJ, other), FileError::kNone);
  ASSERT_EQ(ReadSceneFile(path, Edition::kJ, back), FileError::kNone);
  EXPECT_EQ(back.image, other.image);
}

TEST(ParameterFiles, FailedSaveLeavesTheFolderAsItWas) {
  TempDir dir;
  const SceneContent scene = SampleScene();
  // The target is a folder: the rename cannot replace it.
  std::filesystem::create_directory(dir.File("taken.dia1s"));
  // rename cannot replace a folder, so the save fails. The count of 1 below shows the temporary
  // file is gone too.
  EXPECT_EQ(WriteSceneFile(dir.File("taken.dia1s"), Edition::kS, scene), FileError::kCannotWrite);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken.dia1s")));
  EXPECT_EQ(dir.EntryCount(), 1u);
  // The folder does not exist.
  EXPECT_EQ(WriteSceneFile(dir.File("missing/x.dia1s"), Edition::kS, scene), FileError::kCannotWrite);
  EXPECT_EQ(dir.EntryCount(), 1u);
}

// A write that fails part-way (here: the file size limit, which binds root as well) must not harm the file
// that was there.
TEST(ParameterFiles, WriteFailingMidwayKeepsTheExistingFile) {
  TempDir dir;
  const std::string path = dir.File("bank.dat1s");
  const std::vector<uint8_t> before(100, 0x5A);
  TempDir::Write(path, before);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored, so going past the limit makes the write return an error instead of ending
  // the test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 4096 bytes is far below the 6 + 56520 bytes of an S bank, so the write fails part-way.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const FileError result = WriteBankFile(path, Edition::kS, *SampleBank());
  // The limit and the handler are restored right after the call, before any expectation runs.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, FileError::kCannotWrite);
  // The old 100 bytes are intact, and no temporary file is left.
  EXPECT_EQ(TempDir::Read(path), before);
  EXPECT_EQ(dir.EntryCount(), 1u);
}

TEST(ParameterFiles, ExtensionRules) {
  EXPECT_EQ(WithExtension("/m/hall", ".dia1s"), "/m/hall.dia1s");
  EXPECT_EQ(WithExtension("/m/hall.dia1s", ".dia1s"), "/m/hall.dia1s");
  EXPECT_EQ(WithExtension("/m/x.dia1s.old", ".dia1s"), "/m/x.dia1s.old");  // contained anywhere
  // A different extension does not count, so the new one is appended after it.
  EXPECT_EQ(WithExtension("/m/hall.dia1j", ".dia1s"), "/m/hall.dia1j.dia1s");
  // Only the given extension text is looked for.
  EXPECT_TRUE(PathHasExtensionText("/m/all.dat1j", ".dat1j"));
  EXPECT_FALSE(PathHasExtensionText("/m/all.dat1s", ".dat1j"));
}

TEST(ParameterFiles, ProgramNameFromTheFileName) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/m/hall.dia1s", "hall"},
      {"/m/conference12.dia1s", "conferenc"},
      {"Hall_A.dia1j", "Hall_A"},
      {"/m/\xE4\xBC\x9A\xE8\xAE\xAE.dia1s", "PC PRO"},  // 会议: BB E1 D2 E9 in the device's GBK
      {"/m/\xBB\xE1\xD2\xE9.dia1s", "PC PRO"},          // not a UTF-8 file name
      {"/m/ab\xE4\xBC\x9A.dia1s", "PC PRO"},
      {"/m/x.y", ""},
  };
  // Per these cases, a long stem is cut to its first nine characters, any non-ASCII name falls
  // back to PC PRO, and /m/x.y yields an empty name.
  for (const Case& c : cases) {
    ConsoleState s;
    NameProgramFromFile(s, c.path);
    EXPECT_EQ(FieldToText(s.records.program_name.data(), kNameSize), c.name) << c.path;
    // The name field is zero-padded after the name.
    for (size_t i = std::string(c.name).size(); i < kNameSize; ++i) EXPECT_EQ(s.records.program_name[i], 0);
  }
}

TEST(ParameterFiles, ApplySceneAdoptsImageAndFunctionLocks) {
  ConsoleState s;
  const SceneContent scene = SampleScene();
  s.locks.flags[34] = 1;  // system locks: files never carry them
  s.locks.flags[36] = 0;
  s.locks.password = "Ab12cd";
  ApplyScene(s, scene);
  EXPECT_EQ(s.image, scene.image);
  // ApplyScene sets shadow to the loaded image as well.
  EXPECT_EQ(s.shadow, scene.image);
  EXPECT_EQ(s.records.program_name, scene.name);
  // Flags 0 to 31 go into both the live locks and fixed_locks.
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(s.locks.flags[k], scene.lock_flags[k]) << k;
    EXPECT_EQ(s.fixed_locks.flags[k], scene.lock_flags[k]) << k;
  }
  // In the scene, flag 34 is 0 and flag 36 is 1 (34 % 3 is 1, 36 % 3 is 0), the opposite of the
  // console's values. The console keeping its own values therefore shows that system flags are not
  // copied.
  EXPECT_EQ(scene.lock_flags[34], 0);
  EXPECT_EQ(scene.lock_flags[36], 1);
  EXPECT_EQ(s.locks.flags[34], 1);
  EXPECT_EQ(s.locks.flags[36], 0);
  // The console's password survives the scene load.
  EXPECT_EQ(s.locks.password, "Ab12cd");
}

}  // namespace
}  // namespace zorvan
