// One edit of each kind reaches the simulated device through the send engine.
#include "panel_fixture.h"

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

}  // namespace
}  // namespace zorvan::test
