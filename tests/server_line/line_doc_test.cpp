// docs/line-protocol.md stays what the service accepts: its command table is the command table, its error
// tables are the codes the service answers, and every example line runs through the translator to the reply
// the document shows.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/operations/channel_params.h"
#include "line_support.h"
#include "server/line/line_protocol.h"

namespace zorvan::linetest {
namespace {

// Reads the whole file in binary mode, so no line-end translation happens; a file that cannot be
// opened yields an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on '\n' only: a last line without a newline is kept, and a trailing newline adds no empty
// entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Only spaces are taken off; tabs stay.
std::string Trim(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A table row's cells, "\|" read as "|" and one pair of backticks taken off.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts at 1 to skip the row's leading '|'. A cell is pushed only when its closing '|' is
  // reached, so text after the last pipe is dropped. Example: "| `get` | a \| b |" gives {"get",
  // "a | b"}.
  for (size_t i = 1; i < row.size(); ++i) {
    // An escaped pipe belongs to the cell, and the extra ++i skips the pipe it consumed.
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cell = Trim(cell);
      // Only one pair of backticks is removed, and only when there is one at each end.
      if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The rows of the first table after the line that starts with `after`.
std::vector<std::vector<std::string>> Table(const std::vector<std::string>& doc, const std::string& after) {
  std::vector<std::vector<std::string>> rows;
  // First the line starting with after (a prefix match), then the first line from there that
  // starts with '|'. If after is absent, i reaches doc.size() and no rows come back.
  size_t i = 0;
  while (i < doc.size() && doc[i].rfind(after, 0) != 0) ++i;
  while (i < doc.size() && doc[i].rfind("|", 0) != 0) ++i;
  // Skips two lines, the header row and the separator row, then takes rows until a line no longer
  // starts with '|', so a blank line ends the table.
  for (i += 2; i < doc.size() && doc[i].rfind("|", 0) == 0; ++i) rows.push_back(Cells(doc[i]));
  return rows;
}

class LineDoc : public ::testing::Test {
 protected:
  // Each test reads its own copy of the document from the tree named by ZORVAN_SOURCE_DIR.
  std::vector<std::string> doc = Lines(ReadText(std::string(ZORVAN_SOURCE_DIR) + "/docs/line-protocol.md"));
};

TEST_F(LineDoc, CommandTableIsTheCommandTable) {
  const auto rows = Table(doc, "## Commands");
  const auto commands = LineCommands();
  // Rows are matched by position, so the document must list the commands in LineCommands() order,
  // each row with exactly four columns: name, syntax, yes/no for auth, and help.
  ASSERT_EQ(rows.size(), commands.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 4u);
    EXPECT_EQ(rows[i][0], commands[i].name);
    EXPECT_EQ(rows[i][1], commands[i].syntax);
    EXPECT_EQ(rows[i][2], commands[i].needs_auth ? "yes" : "no") << commands[i].name;
    EXPECT_EQ(rows[i][3], commands[i].help);
  }
}

TEST_F(LineDoc, ErrorTablesAreTheCodesAnswered) {
  const auto own = Table(doc, "The line protocol's own codes");
  const auto errors = LineProtocolErrors();
  // The protocol's own error table is also compared row by row in order.
  ASSERT_EQ(own.size(), errors.size());
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(own[i][0], errors[i].code);
    EXPECT_EQ(own[i][1], errors[i].meaning);
  }
  // The service's codes are ones its sources answer.
  const std::string sources = ReadText(std::string(ZORVAN_SOURCE_DIR) + "/src/server/api.cpp") +
                              ReadText(std::string(ZORVAN_SOURCE_DIR) + "/src/server/rooms/venue.cpp") +
                              ReadText(std::string(ZORVAN_SOURCE_DIR) + "/src/server/line/line_protocol.cpp");
  const auto service = Table(doc, "Codes of the service");
  // The service's codes are checked only for presence, as a quoted literal in one of the three
  // sources. A heading that no longer matches would give no rows and pass the loop; requiring more
  // than ten rows catches that.
  ASSERT_GT(service.size(), 10u);
  for (const auto& row : service) EXPECT_NE(sources.find("\"" + row[0] + "\""), std::string::npos) << row[0];
}

// The reply the service would give for an example: built from the line the document shows, so that the
// translator must read the request and write the reply exactly as shown.
Reply ServiceReply(const LineAction& a, const std::string& shown) {
  std::vector<std::string> w;
  std::string error;
  EXPECT_TRUE(SplitWords(shown, w, error)) << shown;
  if (w.size() >= 2 && w[0] == "err") {
    // Position 4 is just past "err ", so the next space ends the code. Example: "err no_such_room
    // no such room: attic" gives the code no_such_room and the message "no such room: attic".
    const size_t at = shown.find(' ', 4);
    const std::string message = at == std::string::npos ? "" : shown.substr(at + 1);
    // Only not_connected is answered with 503; every other code gets 400.
    return ApiError(w[1] == "not_connected" ? 503 : 400, w[1], message);
  }
  switch (a.op) {
    case LineOp::kGet:
    case LineOp::kSet:
    case LineOp::kStep:
    case LineOp::kToggle:
      // The shown value goes back in as the parameter's text. "ok hall in2.gain -3.5" has four
      // words, and w[3] is -3.5.
      if (w.size() == 4) return JsonReply({{"channel", a.channel}, {"params", {{a.param, {{"text", w[3]}, {"locked", false}}}}}});
      break;
    case LineOp::kRecall:
      // "ok hall program 3 "Plenary"" splits into five words, because SplitWords drops the quotes:
      // the number is w[3] and the name w[4].
      if (w.size() == 5) return JsonReply({{"program", std::stoi(w[3])}, {"current_name", w[4]}});
      break;
    case LineOp::kRooms: {
      json rooms = json::array();
      for (size_t i = 2; i < w.size(); ++i) rooms.push_back({{"id", w[i]}});
      return JsonReply({{"rooms", rooms}});
    }
    case LineOp::kStatus:
      // "ok hall status connected program 3 "Plenary"" has seven words: the link is w[3], the
      // program w[5] and the name w[6].
      if (w.size() == 7) return JsonReply({{"link", w[3]}, {"current_program", std::stoi(w[5])}, {"current_name", w[6]}});
      break;
    case LineOp::kSubscribe: return JsonReply(json::object());
    default: break;
  }
  // A word count that fits no shape falls through to an empty object, so the rendered reply
  // differs from the shown line.
  return JsonReply(json::object());
}

// An unsolicited line as the translator writes it from the matching event.
std::string EventLine(const std::string& shown, const std::vector<std::string>& rooms) {
  std::vector<std::string> w;
  std::string error;
  // Every failure returns a marker in angle brackets, which the comparison then reports in place
  // of a line.
  if (!SplitWords(shown, w, error) || w.size() < 3) return "<does not read>";
  json e = {{"room", w[1]}};
  if (w[0] == "change" || w[0] == "locked") {
    // Example: "change hall in2.gain -4.0" gives dot 3, channel in2 and param gain. Both must be
    // known for that channel's region.
    const size_t dot = w[2].find('.');
    ChannelRef ch;
    if (dot == std::string::npos || !ParseChannel(w[2].substr(0, dot), ch)) return "<no channel>";
    const std::string param = w[2].substr(dot + 1);
    const auto names = ParamNames(ch.region);
    if (std::find(names.begin(), names.end(), param) == names.end()) return "<no parameter>";
    // A locked line carries no value, so the event takes the lock shape. A change line's value, or
    // an empty text when it is absent, becomes the text.
    json p = w[0] == "locked" ? json{{"locked", true}, {"text", "Lock"}, {"value", nullptr}}
                              : json{{"locked", false}, {"text", w.size() > 3 ? w[3] : ""}};
    e.update({{"type", "channel"}, {"channel", w[2].substr(0, dot)}, {"params", {{param, p}}}});
    // A fresh cache sees the event for the first time and reports every parameter in it; with only
    // one parameter, exactly one change must come back.
    LineValueCache cache;
    const auto ev = ParseLineEvent(e.dump(), rooms);
    if (!ev) return "<no event>";
    const auto changes = cache.Update(*ev);
    return changes.size() == 1 ? ChangeLine(ev->room, ev->channel, changes[0].first, changes[0].second) : "<no change>";
  }
  if (w[0] == "program" && w.size() == 4)
    e.update({{"type", "program"}, {"action", "recall"}, {"program", std::stoi(w[2])}, {"current_name", w[3]}});
  else if (w[0] == "link")
    e.update({{"type", "link"}, {"state", w[2]}});
  else if (w[0] == "meters") {
    json channels = json::array();
    for (size_t i = 2; i < w.size(); ++i)
    {
      double db = 0;
      // A "-" does not parse, which leaves db at 0, and it is then sent as null. "meters hall
      // -20.0 -" gives [{db:-20.0},{db:null}].
      std::from_chars(w[i].data(), w[i].data() + w[i].size(), db);
      channels.push_back({{"db", w[i] == "-" ? json(nullptr) : json(db)}});
    }
    e.update({{"type", "meters"}, {"channels", channels}});
  }
  // Any other first word sends only the room, and only a program, link or meters kind yields a
  // line below.
  const auto ev = ParseLineEvent(e.dump(), rooms);
  if (!ev) return "<no event>";
  switch (ev->kind) {
    case LineEvent::Kind::kProgram: return ProgramLine(*ev);
    case LineEvent::Kind::kLink: return LinkLine(*ev);
    case LineEvent::Kind::kMeters: return MetersLine(*ev);
    default: return "<no line>";
  }
}

TEST_F(LineDoc, EveryExampleRunsThroughTheTranslator) {
  int examples = 0;
  for (size_t i = 0; i < doc.size(); ++i) {
    // Only fences opening with ```transcript are examples. A "one-room" mark on that line gives
    // the single room main, so those examples may leave the room out.
    if (doc[i].rfind("```transcript", 0) != 0) continue;
    // The context starts afresh for each transcript, so each one has to authenticate itself.
    LineContext ctx;
    ctx.rooms = doc[i].find("one-room") != std::string::npos ? std::vector<std::string>{"main"}
                                                              : std::vector<std::string>{"hall", "foyer"};
    for (++i; i < doc.size() && doc[i] != "```"; ++i) {
      // Inside a fence, every client line ("> ") is followed by zero or more answers ("< ").
      ASSERT_EQ(doc[i].rfind("> ", 0), 0u) << "a transcript goes on with a client's line: " << doc[i];
      const std::string line = doc[i].substr(2);
      std::vector<std::string> answers;
      while (i + 1 < doc.size() && doc[i + 1].rfind("< ", 0) == 0) answers.push_back(doc[++i].substr(2));
      SCOPED_TRACE(line);
      ++examples;
      const LineAction a = ParseLine(line, ctx);
      // A line that parses to nothing, such as a blank one, must have no answer shown.
      if (a.kind == LineAction::Kind::kNothing) {
        EXPECT_TRUE(answers.empty());
        continue;
      }
      ASSERT_FALSE(answers.empty()) << "every command is answered";
      const std::string& shown = answers.front();
      switch (a.kind) {
        case LineAction::Kind::kAuth:
          ASSERT_EQ(shown.rfind("ok auth ", 0), 0u) << shown;
          // Only the reply's prefix is checked, not the token; after it, the context counts as
          // authenticated.
          ctx.authenticated = true;
          break;
        // The reply is rebuilt from the shown answer and then rendered again, so the example
        // passes only if the translator reads the request and writes the reply exactly as shown.
        case LineAction::Kind::kRequest: EXPECT_EQ(ReplyLine(a, ServiceReply(a, shown)), shown); break;
        default: EXPECT_EQ(a.reply, shown); break;
      }
      // Answers after the first are unsolicited lines; each is rebuilt into an event from its own
      // text and rendered back.
      for (size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(EventLine(answers[k], ctx.rooms), answers[k]);
    }
  }
  // If no fences were found, nothing would be checked; more than thirty examples guards against
  // that.
  EXPECT_GT(examples, 30);
}

}  // namespace
}  // namespace zorvan::linetest
