// One edit of each kind reaches the simulated device through the send engine.
#include "panel_fixture.h"

#include "core/comma_locale.h"

namespace zorvan::test {
namespace {

TEST_F(PanelTest, EachKindOfEditReachesTheDevice) {
  struct Case {
    const char* name;
    Region side;
    std::function<void(PanelTest&)> edit;
    int offset;
    int length;
  };
  const Case cases[] = {
      {"numeric field", Region::kInput, [](PanelTest& t) { TypeInto(t.In<NumEdit>(4404), "3"); }, in_field::kDelay, 2},
      {"spin", Region::kInput, [](PanelTest& t) { SpinClick(t.In<NumSpinButton>(4401), +1); }, in_field::kNoiseGate,
       1},
      {"button", Region::kInput, [](PanelTest& t) { ClickWidget(t.In(1766)); }, in_field::kPolarity, 1},
      {"combo", Region::kOutput, [](PanelTest& t) { Choose(t.Out<QComboBox>(4230), 1); },
       out_field::kCrossover + xover_field::kHiFamily, 1},
      {"dynamics drag", Region::kOutput,
       [](PanelTest& t) {
         auto* graph = t.Out<DynamicsView>(1871);
         DragHandle(graph, DynHandle::kCompLevel, graph->Geometry().Plot().top + 40);
       },
       out_field::kCompLevel, 2},
  };
  ConnectAndRead();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.side, 2);
    const ParameterImage device_before = DeviceImage();
    const uint8_t* old = device_before.Record(c.side, 2) + c.offset;
    const std::vector<uint8_t> before(old, old + c.length);
    c.edit(*this);
    std::vector<uint8_t> wanted(static_cast<size_t>(c.length));
    for (int k = 0; k < c.length; ++k) wanted[static_cast<size_t>(k)] = U8(c.side, 2, c.offset + k);
    EXPECT_NE(wanted, before);
    EXPECT_TRUE(WaitFor([&] {
      const ParameterImage device = DeviceImage();
      return std::equal(wanted.begin(), wanted.end(), device.Record(c.side, 2) + c.offset);
    }));
  }
}

// An installer types one thousand with a separator, in an English or a German habit: a whole-number field
// takes it as one thousand, a field with decimals as a decimal comma, under every locale.
TEST_F(PanelTest, TypedThousandsReachTheDeviceAsMeant) {
  struct Case {
    int field;
    const char* typed;
    int offset;
    int code;
  };
  // Each field alternates between two values, so every entry changes what the device holds.
  const Case cases[] = {
      {4290, "1,000", in_field::kEq + eq_field::kFreq, 1000},  // band 1 frequency, Hz
      {4290, "10.000", in_field::kEq + eq_field::kFreq, 10000},
      {4404, "1,000", in_field::kDelay, 1470},  // 1000 ms
      {4404, "2,5", in_field::kDelay, 120},     // 2.5 ms
      {4423, "1,500", in_field::kCompRelease, 1450},  // release code: ms - 50
      {4423, "2.000", in_field::kCompRelease, 1950},
  };
  ConnectAndRead();
  Open(Region::kInput, 2);
  const auto run = [&](const char* locale) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.typed);
      ASSERT_NE(I16(Region::kInput, 2, c.offset), c.code);
      TypeInto(In<NumEdit>(c.field), c.typed);
      EXPECT_EQ(I16(Region::kInput, 2, c.offset), c.code);
      EXPECT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kInput, 2, c.offset) == c.code; }));
    }
  };
  run("C");
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale here (scripts/setup.sh generates de_DE.UTF-8)";
  run("de_DE");
}

}  // namespace
}  // namespace zorvan::test
