/*
 * Checks the fault-injection rules. ParseFault turns colon-separated text into a rule, or fails
 * with a reason. FaultInjector holds a list of rules, and Decide picks the fault, if any, for each
 * request. ApplyFault then rewrites an encoded reply according to that decision. The tests cover
 * which requests each kind selects, every/times counting, seeded probability, rule order, and the
 * byte-level effect of each action.
 */
#include "device/faults.h"

#include <gtest/gtest.h>

#include "device_test_util.h"

namespace zorvan {
namespace {

using test::Bytes;
using test::Request;

TEST(FaultSpecTest, ParsesTheTextForm) {
  // The action comes first, followed by key=value pairs in any order. Here: item 4, a delay of 250
  // ms, every second matching request, at most three times.
  const auto r = ParseFault("delay:item=4:ms=250:every=2:times=3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->action, FaultAction::kDelay);
  EXPECT_EQ(r->kind, FaultKind::kItem);
  EXPECT_EQ(r->item, 4);
  EXPECT_EQ(r->delay_ms, 250);
  EXPECT_EQ(r->every, 2);
  EXPECT_EQ(r->times, 3);
  const auto c = ParseFault("checksum:p=0.1:seed=7");
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->probability, 0.1);
  EXPECT_EQ(c->seed, 7u);
  // Each of these must fail and also fill why with a reason. The cases are: empty text, an unknown
  // action, an unknown kind, every=0, p above 1, a key with no value, an unknown key and a
  // negative byte count.
  for (const char* bad : {"", "explode", "drop:kind=sometimes", "drop:every=0", "drop:p=1.5", "drop:every",
                          "drop:colour=red", "partial:bytes=-1"}) {
    std::string why;
    EXPECT_FALSE(ParseFault(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(FaultSpecTest, KindsSelectRequests) {
  const Packet meters = Request(cmd::kRead, 0, 3, item::kMeters, 0);
  const Packet read = Request(cmd::kRead, 0, 1, 0, 0);
  const Packet write = Request(cmd::kWrite, 0, 1, 0, 1);
  const Packet lock = Request(cmd::kLock, 0, lock_sub::kRead, 0, 0);
  const Packet version = Request(cmd::kRead, 0, 3, item::kVersion, 0);
  struct Case {
    const char* rule_text;
    std::vector<bool> hits;  // meters, read, write, lock, version
  };
  // kind=read also matches the group-3 version read, but not the meters read, which only
  // kind=meters selects. A rule with no kind hits all five requests.
  const Case cases[] = {{"drop", {true, true, true, true, true}},
                        {"drop:kind=meters", {true, false, false, false, false}},
                        {"drop:kind=read", {false, true, false, false, true}},
                        {"drop:kind=write", {false, false, true, false, false}},
                        {"drop:kind=lock", {false, false, false, true, false}},
                        {"drop:item=4", {false, false, false, false, true}}};
  for (const auto& c : cases) {
    FaultInjector inj({*ParseFault(c.rule_text)});
    std::vector<bool> hits;
    for (const Packet* p : {&meters, &read, &write, &lock, &version}) hits.push_back(inj.Decide(*p).hit);
    EXPECT_EQ(hits, c.hits) << c.rule_text;
  }
}

TEST(FaultSpecTest, EveryNthAndTimes) {
  // Only requests the rule selects are counted. Every third meters request fires, and times=2
  // stops after two hits: 3 and 6 fire, while 9 and 12 do not.
  FaultInjector inj({*ParseFault("drop:kind=meters:every=3:times=2")});
  const Packet meters = Request(cmd::kRead, 0, 3, item::kMeters, 0);
  const Packet other = Request(cmd::kRead, 0, 3, item::kVersion, 0);
  std::vector<int> hit_at;
  for (int i = 1; i <= 12; ++i) {
    inj.Decide(other);  // does not count
    if (inj.Decide(meters).hit) hit_at.push_back(i);
  }
  EXPECT_EQ(hit_at, (std::vector<int>{3, 6}));
}

// With p=0.25, 400 draws should give about 100 hits, hence the bounds of 60 to 140. The same seed
// must repeat the sequence exactly, and another seed must change it.
TEST(FaultSpecTest, ProbabilityIsReproducibleWithItsSeed) {
  const Packet rq = Request(cmd::kRead, 0, 3, item::kMeters, 0);
  auto run = [&](const char* rule_text) {
    FaultInjector inj({*ParseFault(rule_text)});
    std::vector<bool> v;
    for (int i = 0; i < 400; ++i) v.push_back(inj.Decide(rq).hit);
    return v;
  };
  const auto a = run("checksum:p=0.25:seed=7");
  EXPECT_EQ(a, run("checksum:p=0.25:seed=7"));
  EXPECT_NE(a, run("checksum:p=0.25:seed=8"));
  const auto hits = std::count(a.begin(), a.end(), true);
  EXPECT_GT(hits, 60);
  EXPECT_LT(hits, 140);
}

TEST(FaultSpecTest, FirstRuleThatFiresDecides) {
  // The first request does not fire empty:every=2, so the drop rule decides. On the second request
  // the empty rule fires first and wins.
  FaultInjector inj({*ParseFault("empty:every=2"), *ParseFault("drop")});
  const Packet rq = Request(cmd::kRead, 0, 3, item::kMeters, 0);
  EXPECT_EQ(inj.Decide(rq).action, FaultAction::kDrop);
  EXPECT_EQ(inj.Decide(rq).action, FaultAction::kEmpty);
}

TEST(FaultSpecTest, ApplyChangesTheReplyBytes) {
  // The reply carries 16 data bytes, so its checksum sits at byte 30 of the frame.
  const Packet rq = Request(cmd::kRead, 5, 3, item::kProgramName, 0);
  std::vector<uint8_t> data(16, 'n');
  Packet rep = Packet::Request();
  rep.SetHead(cmd::kData, Transport::kNetwork, 0, 5, 3, 0, 0, 16);
  std::copy(data.begin(), data.end(), rep.data());
  rep.Finalise(3);
  const auto good = Bytes(rep);
  auto decide = [](FaultAction a, int bytes = -1) {
    FaultDecision d;
    d.hit = true;
    d.action = a;
    d.bytes = bytes;
    return d;
  };
  auto bytes = good;
  // The checksum action corrupts byte 30 and returns true, meaning something is still sent.
  EXPECT_TRUE(ApplyFault(decide(FaultAction::kChecksum), rq, bytes, 0));
  EXPECT_NE(bytes[30], FrameChecksum(bytes.data(), 16));
  bytes = good;
  // Program 5 becomes 6 and the checksum is recomputed, so the frame stays valid but misaddressed.
  ApplyFault(decide(FaultAction::kProgram), rq, bytes, 0);
  EXPECT_EQ(bytes[off::kProgram], 6);
  EXPECT_EQ(bytes[30], FrameChecksum(bytes.data(), 16));
  bytes = good;
  // The empty action shrinks the frame to a 16-byte empty reply that keeps the request's program
  // number.
  ApplyFault(decide(FaultAction::kEmpty), rq, bytes, 0);
  EXPECT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes[off::kCommand], cmd::kEmpty);
  EXPECT_EQ(bytes[off::kProgram], 5);
  bytes = good;
  ApplyFault(decide(FaultAction::kPartial, 10), rq, bytes, 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>(good.begin(), good.begin() + 10));
  bytes = good;
  // The drop action sends nothing: it returns false and clears the bytes.
  EXPECT_FALSE(ApplyFault(decide(FaultAction::kDrop), rq, bytes, 0));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace zorvan
