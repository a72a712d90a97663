// The rules of the collector's queue (collector/CollectorQueue.h) as a table:
// what an overflow drops, what a batch holds, what is counted when a batch
// does not go whole, and what the notice then says. The transport and the
// thread are the Windows-side tests' (tests/wine/central_log_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/CollectorQueue.h"
#include "collector/SyslogMessage.h"

namespace quillmark::test {
namespace {

// One step of a case: push a message (its name's letter repeated `n`
// times), take a batch of at most `n` bytes, or say that `n` messages of the
// last batch went whole.
struct Step {
  char op;  // 'p' push, 't' take, 'd' done
  char name;
  size_t n;
};
Step Push(char name, size_t bytes) { return {'p', name, bytes}; }
Step Take(size_t room) { return {'t', 0, room}; }
Step Done(size_t whole) { return {'d', 0, whole}; }

// A message shown by its letter, a notice as "!COUNT".
std::string Shown(const std::string& message) {
  return message[0] == '!' ? message : std::string(1, message[0]);
}

std::string Names(const CollectorQueue& queue) {
  std::string names;
  queue.Visit([&](const std::string& message) {
    names += Shown(message);
    return true;
  });
  return names;
}

std::string Names(const CollectorBatch& batch) {
  std::string names;
  for (size_t i = 0; i < batch.Messages(); ++i) {
    names += Shown(batch.bytes.substr(batch.Begin(i), batch.ends[i] - batch.Begin(i)));
    if (i + 1 < batch.Messages()) names += ' ';
  }
  return names;
}

TEST(CollectorQueue, DropsTheOldestCountsWhatIsLostAndTellsItFirst) {
  const struct {
    const char* what;
    size_t limit;
    std::vector<Step> steps;
    const char* queued;      // what waits afterwards, oldest first
    uint64_t dropped;        // lost and not told yet
    const char* lastBatch;   // what the last batch held
  } cases[] = {
      {"within the limit nothing is dropped", 12, {Push('a', 4), Push('b', 4), Push('c', 4)}, "abc", 0, ""},
      {"beyond it the oldest go", 12, {Push('a', 4), Push('b', 4), Push('c', 4), Push('d', 1)}, "bcd", 1, ""},
      {"as many of the oldest as it takes", 12, {Push('a', 4), Push('b', 4), Push('c', 4), Push('d', 5)}, "cd", 2, ""},
      {"the newest stays even when it alone is beyond the limit", 12,
       {Push('a', 4), Push('b', 4), Push('c', 40)}, "c", 2, ""},
      {"an only message beyond the limit stays", 12, {Push('a', 40)}, "a", 0, ""},
      {"a batch takes the oldest up to its room", 100,
       {Push('a', 4), Push('b', 4), Push('c', 4), Take(8)}, "c", 0, "a b"},
      {"a batch takes one message at least", 100, {Push('a', 40), Push('b', 4), Take(8)}, "b", 0, "a"},
      {"after a loss the batch begins with the notice, once", 8,
       {Push('a', 4), Push('b', 4), Push('c', 4), Take(100)}, "", 0, "!1 b c"},
      {"a batch that went whole counts nothing", 100, {Push('a', 4), Push('b', 4), Take(100), Done(2)}, "", 0, "a b"},
      {"the messages a broken connection lost are counted", 100,
       {Push('a', 4), Push('b', 4), Push('c', 4), Take(100), Done(1)}, "", 2, "a b c"},
      {"a batch lost whole is counted whole", 100, {Push('a', 4), Push('b', 4), Take(100), Done(0)}, "", 2, "a b"},
      {"and told with the next batch", 100,
       {Push('a', 4), Push('b', 4), Take(100), Done(0), Push('c', 4), Take(100)}, "", 0, "!2 c"},
      {"a notice that did not go is owed again with what came after it", 8,
       {Push('a', 4), Push('b', 4), Push('c', 4), Push('d', 4), Take(100), Done(0)}, "", 4, "!2 c d"},
      {"a notice that went is not told twice", 8,
       {Push('a', 4), Push('b', 4), Push('c', 4), Push('d', 4), Take(100), Done(2)}, "", 1, "!2 c d"},
      {"losses while a batch is out add up", 8,
       {Push('a', 4), Push('b', 4), Take(100), Push('c', 4), Push('d', 4), Push('e', 4), Done(1)}, "de", 2, "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CollectorQueue queue(c.limit);
    CollectorBatch batch;
    for (const Step& step : c.steps) {
      switch (step.op) {
        case 'p':
          queue.Push(std::string(step.n, step.name));
          break;
        case 't':
          queue.Take(batch, step.n, [](uint64_t count) { return "!" + std::to_string(count); });
          break;
        case 'd':
          queue.Done(batch, step.n);
          break;
      }
    }
    EXPECT_EQ(Names(queue), c.queued);
    EXPECT_EQ(queue.Dropped(), c.dropped);
    EXPECT_EQ(Names(batch), c.lastBatch);
    EXPECT_EQ(queue.Idle(), Names(queue).empty() && c.dropped == 0);
    size_t bytes = 0;
    queue.Visit([&](const std::string& message) {
      bytes += message.size();
      return true;
    });
    EXPECT_EQ(queue.Bytes(), bytes);
  }
}

// Flush and stop go in the queue with the messages: each is due once what
// came before it went, no batch is out and no notice is owed. Steps: 'p'
// push (a 4-byte message), 't' take (all), 'd' done (n whole), 'f' flush,
// 's' stop, 'a' answer the flush that is due, 'A' answer every flush.
TEST(CollectorQueue, FlushAndStopAreDueWhenWhatCameBeforeThemWent) {
  using Next = CollectorQueue::Next;
  const struct {
    const char* what;
    size_t limit;
    const char* steps;
    Next ahead;
    uint64_t answered;  // the number the last 'a' or 'A' gave
    bool asked;
  } cases[] = {
      {"nothing queued: wait", 100, "", Next::Wait, 0, false},
      {"a message: send", 100, "p", Next::Send, 0, false},
      {"a flush behind a message waits for it", 100, "pf", Next::Send, 0, true},
      {"and stays while its batch is out", 100, "pft", Next::Wait, 0, true},
      {"and is due once the batch is done", 100, "pftd", Next::Flush, 0, true},
      {"a flush on an empty queue is due at once", 100, "f", Next::Flush, 0, true},
      {"answered, it is gone", 100, "fa", Next::Wait, 1, false},
      {"flushes are numbered in order", 100, "ffa", Next::Flush, 1, true},
      {"a flush does not wait for what came after it", 100, "pftpd", Next::Flush, 0, true},
      {"a lost batch is told before the flush", 100, "pftd0", Next::Send, 0, true},
      {"a flush whose messages were dropped waits for the notice", 4, "pfp", Next::Send, 0, true},
      {"the stop waits for what came before it", 100, "ps", Next::Send, 0, true},
      {"then ends the sender", 100, "pstd", Next::Stop, 0, true},
      {"flushes before the stop are answered first", 100, "fs", Next::Flush, 0, true},
      {"every flush answered at once leaves the stop", 100, "pffsfA", Next::Send, 3, true},
      {"and nothing else when there is no stop", 100, "pffA", Next::Send, 2, false},
      {"answering with no flush due gives none", 100, "pfa", Next::Send, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CollectorQueue queue(c.limit);
    CollectorBatch batch;
    uint64_t answered = 0;
    const std::string steps = c.steps;
    for (size_t i = 0; i < steps.size(); ++i) {
      switch (steps[i]) {
        case 'p': queue.Push("mmmm"); break;
        case 't': queue.Take(batch, 1000, [](uint64_t count) { return "!" + std::to_string(count); }); break;
        case 'd': {
          const bool lost = i + 1 < steps.size() && steps[i + 1] == '0';
          queue.Done(batch, lost ? 0 : batch.Messages());
          if (lost) ++i;
          break;
        }
        case 'f': queue.PushFlush(); break;
        case 's': queue.PushStop(); break;
        case 'a': answered = queue.AnswerFlush(); break;
        case 'A': answered = queue.AnswerFlushes(); break;
      }
    }
    EXPECT_EQ(queue.Ahead(), c.ahead);
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(queue.Asked(), c.asked);
    EXPECT_EQ(queue.Out(), steps.find('t') != std::string::npos && steps.find('d') == std::string::npos);
  }
}

TEST(CollectorQueue, ABatchKnowsWhichOfItsMessagesWentWhole) {
  CollectorBatch batch;
  for (const char* message : {"aaa", "bb", "cccc"}) batch.Add(message);
  const size_t whole[] = {0, 0, 0, 1, 1, 2, 2, 2, 2, 3, 3};
  for (size_t sent = 0; sent <= 10; ++sent) EXPECT_EQ(batch.WholeWithin(sent), whole[sent]) << sent << " bytes sent";
  EXPECT_EQ(batch.Begin(2), 5u);
}

// The notice as the collector reads it: the count of what was lost, in the
// first message after the loss.
TEST(CollectorQueue, TheNoticeSaysHowManyWereLost) {
  CollectorQueue queue(2000);
  SyslogOrigin origin;
  origin.hostName = u"ws";
  origin.processId = 7;
  for (int i = 0; i < 30; ++i) queue.Push(std::string(100, 'm'));
  CollectorBatch batch;
  queue.Take(batch, 100000, [&](uint64_t count) {
    return syslog::OctetCounted(syslog::Message(syslog::DroppedNotice(count, 1), u"-", origin));
  });
  const std::string notice = batch.bytes.substr(0, batch.ends[0]);
  EXPECT_NE(notice.find(" dropped [quillmark@32473 dropped=\"10\" "), std::string::npos) << notice;
  EXPECT_NE(notice.find("10 messages were dropped: the collector could not take them in time."), std::string::npos);
  EXPECT_EQ(batch.Messages(), 21u);
}

// With a backlog what the limit pushes out is kept for it, as much again as
// the limit at most; only beyond that is anything dropped. The sender is
// told once the spill is worth a write.
TEST(CollectorQueue, SpillsWhatTheLimitPushesOutAndDropsOnlyBeyondTwiceTheLimit) {
  const struct {
    const char* what;
    std::vector<size_t> sizes;  // pushed in order, named a, b, c, ...
    const char* queued;
    const char* spilled;
    uint64_t dropped;
    std::vector<bool> firstSpill;  // what each push answered
    size_t chunk = 1;              // spilled bytes worth a write
  } cases[] = {
      {"within the limit nothing spills", {4, 4}, "ab", "", 0, {false, false}},
      {"the oldest spills, the first spill is said once", {4, 4, 4, 4}, "bcd", "a", 0, {false, false, false, true}},
      {"spilled within the limit again", {6, 6, 6, 6}, "cd", "ab", 0, {false, false, true, false}},
      {"beyond it the oldest spilled are dropped", {6, 6, 6, 6, 6}, "de", "bc", 1, {false, false, true, false, false}},
      {"one long message still spills whole", {30, 2}, "b", "a", 0, {false, true}},
      {"a chunk of 8: said when the spill reaches it", {4, 4, 4, 4, 4}, "cde", "ab", 0, {false, false, false, false, true},
       8},
  };
  for (const auto& c : cases) {
    CollectorQueue queue(12);
    queue.SpillOver(c.chunk);
    std::vector<bool> answered;
    char name = 'a';
    for (const size_t size : c.sizes) answered.push_back(queue.Push(std::string(size, name++)));
    EXPECT_EQ(Names(queue), c.queued) << c.what;
    EXPECT_EQ(queue.Dropped(), c.dropped) << c.what;
    EXPECT_EQ(answered, c.firstSpill) << c.what;
    std::vector<std::string> spilled;
    queue.TakeSpilled(spilled);
    std::string names;
    for (const std::string& message : spilled) names += Shown(message);
    EXPECT_EQ(names, c.spilled) << c.what;
    EXPECT_FALSE(queue.HasSpilled()) << c.what;
  }
}

// RELP's window takes messages one by one while it has room: the notice of
// what was lost first, and nothing is left out.
TEST(CollectorQueue, MovesTheNoticeThenTheOldestWhileThereIsRoom) {
  CollectorQueue queue(8);
  for (const char name : std::string("abcde")) queue.Push(std::string(4, name));  // a, b, c dropped
  queue.CountDropped(2);                                                          // and two given up elsewhere
  std::vector<std::string> taken;
  const size_t moved = queue.Move([](uint64_t count) { return "!" + std::to_string(count); },
                                  [&taken] { return taken.size() < 2; },
                                  [&taken](std::string&& message) { taken.push_back(std::move(message)); });
  EXPECT_EQ(moved, 2u);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], "!5");
  EXPECT_EQ(Shown(taken[1]), "d");
  EXPECT_EQ(Names(queue), "e");
  EXPECT_EQ(queue.Bytes(), 4u);
  EXPECT_EQ(queue.Dropped(), 0u);
  EXPECT_FALSE(queue.Out());
  EXPECT_EQ(queue.Ahead(), CollectorQueue::Next::Send);
}

}  // namespace
}  // namespace quillmark::test
