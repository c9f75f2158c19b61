// The wire protocol between the tool and its worker on its own: every body read back as it was
// written, every damaged body refused, the framing of a stream, and the tool's reading of a
// job's replies, which refuses anything a worker sends out of its turn.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Wire.h"
#include "Worker.h"

namespace render::wire {
namespace {

using Kind = JobReplies::Reply::Kind;

// Exercises the encoders, the decoders, Framer and JobReplies within one process: bodies are built
// as strings and handed straight to the reading side, with no worker started. The job filled here
// serves the round trip, the refusal tests that spoil one value of it, and the table of bodies
// that are cut short or lengthened. For replies that are valid only at a certain point of a job,
// midJob first brings a JobReplies to that point. The last tests send scripted messages through a
// JobReplies, which remembers from one message to the next what may follow.
WorkerJob sampleJob() {
    WorkerJob job;
    job.sampleRate = 48000;
    job.blockSize = 96;
    job.render.tailSeconds = 2.5;
    job.render.quietSeconds = 0.25;
    job.render.quietLevel = 1e-4;
    job.inputFrames = 12345;
    // The length is given because a plain literal would end at the zero after the fourth letter:
    // four letters, the zero, 0x01 and 0xff make seven bytes.
    job.preset = std::string("CcnK\0\x01\xff", 7);
    job.presetName = "bank.fxb";
    job.program = 3;
    job.params = {
        {"Cutoff", 0.25, "--param Cutoff=0.25", {}},
        {"Voice=name", 1.0, "--param Voice=name=1", {}},
        {"Resonance", 0.0, "params: Resonance", {Distribution::Kind::Normal, {0.5, 0.1}}}};
    // All sixteen hex digits differ and the top bit is set, so a lost, swapped or sign-extended
    // part would show.
    job.seed = 0xfedcba9876543210ULL;
    job.wantProgram = true;
    job.programSelects = {{0, 4}, {960, 127}};
    AutomationPoint step, ramp;
    step.parameter = "Cutoff";
    step.value = 0.5;
    step.source = "auto.csv:2";
    step.frame = 100;
    // The ramp starts as a copy, so both points drive the same parameter. Their frames, 100 and
    // then 44100, must stay in rising order, since decodeJob refuses a job whose automation runs
    // backwards.
    ramp = step;
    ramp.value = 1.0;
    ramp.linear = true;
    ramp.source = "auto.csv:3";
    ramp.frame = 44100;
    job.automation = {step, ramp};
    MidiSong& s = job.song;
    s.format = 1;
    s.trackCount = 2;
    s.division.smpte = true;
    s.division.framesPerSecond = 29;
    s.division.ticksPerFrame = 80;
    // Each event holds three bytes and a size that says how many of them count: the 0xC0 event has
    // a size of 2, and its third byte is filler.
    s.events = {{0, {0x90, 60, 100}, 3, 1}, {40, {0xC0, 5, 0}, 2, 0}, {80, {0x80, 60, 0}, 3, 1}};
    s.tempos = {{0, 500000}, {40, 250000}};
    s.signatures = {{0, 6, 8}, {80, 3, 4}};
    s.endTick = 120;
    return job;
}

TEST(Wire, EveryBodyReadsBackAsWritten) {
    OpenRequest open;
    open.plugin = "/plug-ins/a b.so";
    open.sampleRate = 96000.0f;
    open.blockSize = 64;
    open.verbose = true;
    open.instances = WorkerSettings::Instances::Reused;
    OpenRequest openBack;
    ASSERT_TRUE(decodeOpen(encodeOpen(open), openBack));
    EXPECT_EQ(openBack.plugin, open.plugin);
    EXPECT_EQ(openBack.sampleRate, open.sampleRate);
    EXPECT_EQ(openBack.blockSize, open.blockSize);
    EXPECT_EQ(openBack.verbose, open.verbose);
    EXPECT_EQ(openBack.instances, open.instances);

    PluginFacts facts;
    facts.uniqueId = 0x43726e76;
    facts.version = 1000;
    facts.flags = 0x131;
    facts.numInputs = 2;
    facts.numOutputs = 6;
    facts.numParams = 40;
    facts.numPrograms = 128;
    facts.takesMidi = true;
    facts.name = "Synth";
    facts.idText = "Crnv";
    facts.format = "LV2";
    facts.files = {"/a.lv2/manifest.ttl", "/a.lv2/a.so"};
    PluginFacts factsBack;
    ASSERT_TRUE(decodeFacts(encodeFacts(facts), factsBack));
    // Comparing encodings covers whatever the body carries, without a line for each field. A field
    // that both encodeFacts and decodeFacts left out would slip through, which is why some fields
    // are also compared by value below.
    EXPECT_EQ(encodeFacts(factsBack), encodeFacts(facts));
    EXPECT_EQ(factsBack.name, "Synth");
    EXPECT_EQ(factsBack.files, facts.files);
    EXPECT_EQ(factsBack.numPrograms, 128);
    EXPECT_TRUE(factsBack.takesMidi);

    int32_t capacity = 0, slots = 0;
    ASSERT_TRUE(decodeLayout(encodeLayout(32768, 4), capacity, slots));
    EXPECT_EQ(capacity, 32768);
    EXPECT_EQ(slots, 4);
    uint64_t seq = 0;
    // A value this large needs all 64 bits, so a sequence number narrowed anywhere on the way
    // would come back different.
    ASSERT_TRUE(decodeSlot(encodeSlot(UINT64_MAX - 1), seq));
    EXPECT_EQ(seq, UINT64_MAX - 1);
}

TEST(Wire, AJobReadsBackWithEverythingItHolds) {
    const WorkerJob job = sampleJob();
    WorkerJob back;
    back.params = {{"stale", 1.0, "--param stale=1", {}}};  // what a decoded job held is gone
    ASSERT_TRUE(decodeJob(encodeJob(job), back));
    EXPECT_EQ(encodeJob(back), encodeJob(job));
    EXPECT_EQ(back.sampleRate, 48000u);
    EXPECT_EQ(back.inputFrames, 12345u);
    // sampleJob sets inputFrames and leaves this field alone, so the 12345 here shows that
    // decodeJob derives the minimum length from the input's length.
    EXPECT_EQ(back.render.minimumFrames, 12345u);
    EXPECT_EQ(back.preset, job.preset);  // bytes, zeros among them
    ASSERT_EQ(back.params.size(), 3u);
    EXPECT_EQ(back.params[2].dist.kind, Distribution::Kind::Normal);
    EXPECT_EQ(back.params[2].dist.args, (std::vector<double>{0.5, 0.1}));
    EXPECT_EQ(back.seed, 0xfedcba9876543210ULL);
    EXPECT_TRUE(back.song.division.smpte);
    EXPECT_EQ(back.song.division.framesPerSecond, 29);
    ASSERT_EQ(back.song.events.size(), 3u);
    EXPECT_EQ(back.song.events[1].size, 2);
    EXPECT_EQ(back.song.events[2].track, 1);
    EXPECT_EQ(back.song.events[2].bytes[0], 0x80);
    ASSERT_EQ(back.song.tempos.size(), 2u);
    EXPECT_EQ(back.song.tempos[1].microsPerQuarter, 250000u);
    ASSERT_EQ(back.song.signatures.size(), 2u);
    EXPECT_EQ(back.song.signatures[0].denominator, 8);
    EXPECT_EQ(back.song.endTick, 120u);
    ASSERT_EQ(back.automation.size(), 2u);
    EXPECT_EQ(back.automation[1].frame, 44100u);
    EXPECT_TRUE(back.automation[1].linear);
    EXPECT_EQ(back.automation[1].source, "auto.csv:3");

    // An empty job (no song, no preset) too.
    WorkerJob empty, emptyBack;
    ASSERT_TRUE(decodeJob(encodeJob(empty), emptyBack));
    EXPECT_EQ(encodeJob(emptyBack), encodeJob(empty));
}

TEST(Wire, FailuresReadBackWithTheirKindAndAStatusOfOneOrTwo) {
    using K = WorkerFailure::Kind;
    // The last row sends a status of 7 and expects 1: an unexpected status is replaced on reading,
    // and the failure itself still gets through with its kind and message.
    const struct {
        K kind;
        int status, expected;
    } cases[] = {{K::Setup, 2, 2}, {K::Plugin, 1, 1}, {K::Output, 1, 1}, {K::Setup, 7, 1}};
    for (const auto& c : cases) {
        WorkerFailure back;
        // Set beforehand, so that the check below shows decodeFailure clearing the flag and not
        // merely leaving it untouched.
        back.workerLost = true;
        ASSERT_TRUE(decodeFailure(encodeFailure(c.kind, c.status, "--param", "bad: x"), back));
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(back.status, c.expected);
        EXPECT_EQ(back.subject, "--param");
        EXPECT_EQ(back.message, "bad: x");
        EXPECT_FALSE(back.workerLost);  // only the tool decides that
    }
    // None is refused because a failure must have a kind, and Output + 1 stands just past the last
    // one accepted. A new kind added after Output would make that second value valid, and this
    // list would have to move with it.
    for (int32_t kind : {int32_t(K::None), int32_t(K::Output) + 1, -1, INT32_MAX}) {
        WorkerFailure back;
        EXPECT_FALSE(decodeFailure(encodeFailure(K(kind), 1, "", "x"), back)) << "kind " << kind;
    }
}

// A check's outcome reads back whole; a status beyond the three, a time that is no number or a
// finding of more than one line is refused: the table shows each finding on a line of its own.
TEST(Wire, CheckOutcomesReadBackAndOnlyWithAStatusATimeAndOneLine) {
    using S = TestOutcome::Status;
    TestOutcome back;
    ASSERT_TRUE(
        decodeCheckDone(encodeCheckDone({"", S::NotApplicable, "no programs", 0.25}), back));
    EXPECT_EQ(back.status, S::NotApplicable);
    EXPECT_EQ(back.finding, "no programs");
    EXPECT_EQ(back.seconds, 0.25);
    // Each row spoils one value and keeps the other two good. The statuses lie just outside 0 to
    // 2, and a carriage return counts as a line break like a newline. NaN has a row of its own
    // because it compares false with everything, so a bare test for "below zero" would let it
    // pass.
    const struct {
        int32_t status;
        const char* finding;
        double seconds;
    } refused[] = {{3, "x", 1.0},    {-1, "x", 1.0}, {0, "two\nlines", 1.0},
                   {1, "a\rb", 1.0}, {0, "x", -1.0}, {0, "x", std::nan("")}};
    for (const auto& c : refused) {
        TestOutcome t;
        t.status = S(c.status);
        t.finding = c.finding;
        t.seconds = c.seconds;
        EXPECT_FALSE(decodeCheckDone(encodeCheckDone(t), back)) << c.status << " " << c.finding;
    }
    // Length is limited too: 5000 characters on a single line are still too many. A step's text is
    // held to a similar rule, under which a tab is enough for refusal.
    EXPECT_FALSE(
        decodeCheckDone(encodeCheckDone({"", S::Fail, std::string(5000, 'x'), 1.0}), back));
    std::string step;
    EXPECT_FALSE(decodeCheckStep(encodeCheckStep("a\tb"), step));
}

TEST(Wire, AJobWithARateOrBlockBelowOneIsRefused) {
    // The rate is unsigned, so zero is its one value below one. The block size is signed and is
    // tried at zero, at an ordinary negative and at INT32_MIN, which has no positive counterpart
    // in 32 bits.
    const struct {
        uint32_t rate;
        int32_t block;
    } cases[] = {{0, 512}, {44100, 0}, {44100, -512}, {44100, INT32_MIN}};
    for (const auto& c : cases) {
        WorkerJob job = sampleJob(), back;
        job.sampleRate = c.rate;
        job.blockSize = c.block;
        EXPECT_FALSE(decodeJob(encodeJob(job), back)) << c.rate << " Hz, block " << c.block;
    }
}

TEST(Wire, AJobsAutomationOutOfFrameOrderOrNotFiniteIsRefused) {
    for (int bad = 0; bad < 3; ++bad) {
        WorkerJob job = sampleJob(), back;
        // The first point stands at frame 100, so 99 puts the second just one frame before it. The
        // other two cases spoil the first point with NaN and the second with an infinity, so a
        // decoder that looked at one point alone would be caught.
        if (bad == 0) job.automation[1].frame = 99;
        if (bad == 1) job.automation[0].value = NAN;
        if (bad == 2) job.automation[1].value = -INFINITY;
        EXPECT_FALSE(decodeJob(encodeJob(job), back)) << "case " << bad;
    }
}

// A decoder with the body it must take whole: every shorter body and every longer one is
// refused, and reading them never reaches past the bytes given (the sanitizer builds see that).
struct Body {
    const char* name;
    std::string body;
    // Returns true when the body is accepted. What was decoded is thrown away, since the tests
    // using this table ask about acceptance alone.
    std::function<bool(const std::string&)> decode;
};

// JobReplies that took kStarted (two outputs at a 512-frame block) and one chunk that reaches
// the song's end, so that a chunk and kDone are in their turn.
JobReplies midJob() {
    // The arguments are the block size, the song's end and the longest render allowed. The chunk
    // of 32768 frames fills one slot and lands exactly on the song's end, so kDone may come next,
    // while 17232 frames remain for a further chunk.
    JobReplies replies(512, 32768, 50000);
    replies.take({kStarted, encodeStarted(0, 2)});
    replies.take({kChunk, encodeChunk(0, 32768)});
    return replies;
}

std::vector<Body> everyBody() {
    // A JobReplies is built anew for each body, because taking a message changes what may come
    // next and each cut has to meet the same state. A fresh one is needed for kStarted, which
    // midJob has already taken. The inner lambda copies type and fresh, as it outlives this call.
    auto replyIs = [](uint32_t type, bool fresh) {
        return [type, fresh](const std::string& body) {
            JobReplies replies = fresh ? JobReplies(512, 40000, 50000) : midJob();
            const Kind kind = replies.take({type, body}).kind;
            return kind != Kind::Broken;
        };
    };
    // The reply rows must fit the state midJob leaves, or the whole body would be refused for its
    // numbers and not its length. Chunk 1 brings the total to 32768 + 7232 = 40000, within the
    // 50000 allowed, and the kDone row names 32768, just what midJob has taken.
    return {
        {"open",
         encodeOpen(OpenRequest{"p.so", 44100.0f, 512, true, WorkerSettings::Instances::NewPerJob}),
         [](const std::string& b) {
             OpenRequest o;
             return decodeOpen(b, o);
         }},
        {"job", encodeJob(sampleJob()),
         [](const std::string& b) {
             WorkerJob j;
             return decodeJob(b, j);
         }},
        {"facts",
         encodeFacts(
             PluginFacts{1, 2, 3, 2, 2, 10, 4, true, "Name", "abcd", "VST 2.4", "3", {"x.so"}}),
         [](const std::string& b) {
             PluginFacts f;
             return decodeFacts(b, f);
         }},
        {"failure", encodeFailure(WorkerFailure::Kind::Plugin, 1, "subject", "message"),
         [](const std::string& b) {
             WorkerFailure f;
             return decodeFailure(b, f);
         }},
        {"layout", encodeLayout(32768, 4),
         [](const std::string& b) {
             int32_t c, s;
             return decodeLayout(b, c, s);
         }},
        {"started", encodeStarted(2, 2), replyIs(kStarted, true)},
        {"chunk", encodeChunk(1, 7232), replyIs(kChunk, false)},
        {"done",
         encodeDone(32768, 32768, {{"manifest.ttl", "a"}, {"state.ttl", "bc"}},
                    {{"Cutoff", 0.25f}, {"Volume", 1.0f}}, {{"Resonance", 0.4375}}),
         replyIs(kDone, false)},
        {"failed reply", encodeFailure(WorkerFailure::Kind::Setup, 2, "--program", "out of range"),
         replyIs(kFailed, false)},
        {"check", encodeCheck("rates"),
         [](const std::string& b) {
             std::string name;
             return decodeCheck(b, name);
         }},
        {"check step", encodeCheckStep("at 192000 Hz"),
         [](const std::string& b) {
             std::string step;
             return decodeCheckStep(b, step);
         }},
        {"check done",
         encodeCheckDone(
             TestOutcome{"rates", TestOutcome::Status::Fail, "silent at 22050 Hz", 1.5}),
         [](const std::string& b) {
             TestOutcome t;
             return decodeCheckDone(b, t);
         }},
    };
}

TEST(Wire, EveryBodyCutShortOrWithBytesLeftOverIsRefused) {
    for (const Body& b : everyBody()) {
        // The whole body has to pass first, or a decoder that refused everything would pass the
        // rest of the test. The assertion also stops at a row that no longer fits its decoder,
        // before hundreds of cuts are tried on it.
        ASSERT_TRUE(b.decode(b.body)) << b.name << ": the whole body";
        for (std::size_t size = 0; size < b.body.size(); ++size)
            EXPECT_FALSE(b.decode(b.body.substr(0, size)))
                << b.name << " cut to " << size << " of " << b.body.size() << " bytes";
        // The zero is added as a char, which lengthens the body by one byte. As a string literal
        // "\0" it would add nothing, and the body would rightly be accepted.
        EXPECT_FALSE(b.decode(b.body + '\0')) << b.name << " with a byte left over";
    }
}

// Slot bodies are not in the everyBody table, so this test and the next give them the same two
// kinds of damage.
TEST(Wire, ASlotWithBytesLeftOverIsRefused) {
    uint64_t seq = 0;
    EXPECT_FALSE(decodeSlot(encodeSlot(1) + '\0', seq));
}

TEST(Wire, ASlotCutShortIsRefused) {
    const std::string body = encodeSlot(7);
    uint64_t seq = 0;
    for (std::size_t size = 0; size < body.size(); ++size)
        EXPECT_FALSE(decodeSlot(body.substr(0, size), seq)) << size;
}

TEST(Wire, ACountLargerThanTheBodyIsRefusedWithoutReservingIt) {
    // A song claiming 2^64 - 1 events, tempos or signatures (before its end tick), or 2^64 - 1
    // automation points (the job's last count).
    std::string job = encodeJob(WorkerJob{});
    // An empty job ends in five 8-byte values: the counts of events, tempos and signatures, the
    // end tick, and the count of automation points. They start at 40, 32, 24, 16 and 8 bytes from
    // the end, and 16 is left out because the end tick is no count. The offsets hold only while
    // the lists are empty and that order stays, so a field added at the job's end moves them all.
    for (std::size_t at : {job.size() - 40, job.size() - 32, job.size() - 24, job.size() - 8}) {
        std::string claim = job;
        // Eight bytes of 0xff replace the count without changing the body's length, so it is the
        // claim that gets refused and not a cut.
        claim.replace(at, 8, std::string(8, '\xff'));
        WorkerJob back;
        EXPECT_FALSE(decodeJob(claim, back)) << "count at " << at;
    }
    std::string facts = encodeFacts(PluginFacts{});
    facts.replace(facts.size() - 16, 8, std::string(8, '\xff'));
    PluginFacts f;
    EXPECT_FALSE(decodeFacts(facts, f));
}

TEST(Wire, TheFramerCutsAStreamIntoMessagesFedAnyway) {
    const std::string stream =
        frame(kStarted, encodeStarted(0, 2)) + frame(kClosed) + frame(kChunk, encodeChunk(0, 512));
    // Fed byte by byte: More until each message is whole, then the message, in order.
    Framer framer(kLargestReply);
    std::vector<Message> got;
    for (char c : stream) {
        framer.append(&c, 1);
        Message m;
        // Messages are drawn until More, so a byte that completes one delivers it before the next
        // byte is fed. The kClosed message has no body and is complete as soon as its head is. The
        // assertion leaves the test on Oversized, where looping on for a More might not end.
        for (Framer::Next n; (n = framer.next(m)) != Framer::Next::More;) {
            ASSERT_EQ(n, Framer::Next::Message);
            got.push_back(m);
        }
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, kStarted);
    EXPECT_EQ(got[0].body, encodeStarted(0, 2));
    EXPECT_EQ(got[1].type, kClosed);
    EXPECT_EQ(got[1].body, "");
    EXPECT_EQ(got[2].body, encodeChunk(0, 512));

    // All at once: the same three, then More.
    Framer whole(kLargestReply);
    whole.append(stream.data(), stream.size());
    Message m;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(whole.next(m), Framer::Next::Message);
    EXPECT_EQ(whole.next(m), Framer::Next::More);
}

TEST(Wire, AHeadClaimingMoreThanTheLimitIsOversizedBeforeItsBodyArrives) {
    // The head is put together by hand because frame() would need a body as long as the length
    // claimed. The type takes the first four bytes and the length the next eight.
    auto head = [](uint64_t length) {
        std::string h(kHeadBytes, '\0');
        const uint32_t type = kDone;
        std::memcpy(&h[0], &type, 4);
        std::memcpy(&h[4], &length, 8);
        return h;
    };
    // The first two lengths are one above their limits, 100 and kLargestReply. UINT64_MAX is there
    // for the arithmetic: adding the head's size to it wraps round to a small number, which a
    // careless comparison would accept.
    for (uint64_t length : {uint64_t(101), kLargestReply + 1, UINT64_MAX}) {
        Framer framer(length == 101 ? 100 : kLargestReply);
        framer.append(head(length).data(), kHeadBytes);
        Message m;
        EXPECT_EQ(framer.next(m), Framer::Next::Oversized) << length;
    }
    // At the limit: waits for the body.
    Framer framer(100);
    // The limit applies to the body alone: 100 bytes pass a limit of 100 although the head comes
    // on top of them.
    framer.append(head(100).data(), kHeadBytes);
    Message m;
    EXPECT_EQ(framer.next(m), Framer::Next::More);
    const std::string body(100, 'x');
    framer.append(body.data(), body.size());
    ASSERT_EQ(framer.next(m), Framer::Next::Message);
    EXPECT_EQ(m.body, body);
}

// One job's replies, message by message, and what the tool must make of each.
struct Step {
    uint32_t type;
    std::string body;
    Kind expected;
};
struct ReplyCase {
    const char* name;
    uint64_t songEnd, longest;  // at a 512-frame block: slots of 32768 frames
    std::vector<Step> steps;
};

Step started(Kind k = Kind::Started, int32_t inputs = 0, int32_t outputs = 2) {
    return {kStarted, encodeStarted(inputs, outputs), k};
}
Step chunk(uint64_t seq, int32_t frames, Kind k = Kind::Chunk) {
    return {kChunk, encodeChunk(seq, frames), k};
}
// The loop that runs the cases expects an accepted kDone to bring one preset file holding these
// two bytes, so a step that passes another preset has to be one that is refused.
Step done(uint64_t total, uint64_t song, Kind k = Kind::Done,
          std::vector<SavedFile> preset = {{"", "\x07\x08"}}) {
    return {kDone, encodeDone(total, song, preset, {{"Cutoff", 0.5f}}, {{"Cutoff", 0.5}}), k};
}
// The message text is compared again in the loop below, so the two must change together.
Step failed(Kind k = Kind::Failed) {
    return {kFailed, encodeFailure(WorkerFailure::Kind::Plugin, 1, "", "it crashed"), k};
}

TEST(JobReplies, TakeOnlyWhatComesInItsTurn) {
    // Many cases place a good message right after a refused one. That the good one is still taken
    // shows that a Broken reply leaves the state as it was: after a refused chunk 0 of 32769
    // frames, chunk 0 with 32768 is still the one awaited.
    const Kind B = Kind::Broken;
    // The numbers sit on the edges of the rules. A full slot of 32768 and 17232 more make 50000,
    // the longest render, so 17233 is one too many; with 7232 the total is 40000, just the song's
    // end. The channel limit is on the sum of inputs and outputs: 4000 + 96 is taken and 4000 + 97
    // refused. A kDone must match both the frames received and the song length the tool worked out
    // itself.
    const ReplyCase cases[] = {
        {"a song and its tail",
         40000,
         50000,
         {started(), chunk(0, 32768), chunk(1, 17232), done(50000, 40000)}},
        {"a tail cut short by its silence",
         40000,
         50000,
         {started(), chunk(0, 32768), chunk(1, 7232), done(40000, 40000)}},
        {"an empty song without a tail", 0, 0, {started(), done(0, 0)}},
        {"inputs and outputs", 10, 10, {started(Kind::Started, 2, 2), chunk(0, 10), done(10, 10)}},
        {"a failure before the start", 10, 10, {failed()}},
        {"a failure among the chunks", 40000, 50000, {started(), chunk(0, 32768), failed()}},
        {"a chunk before kStarted", 10, 10, {chunk(0, 10, B), started(), chunk(0, 10)}},
        {"kDone before kStarted", 0, 0, {done(0, 0, B)}},
        {"a second kStarted", 10, 10, {started(), started(B), chunk(0, 10)}},
        {"a chunk skipping one", 90000, 90000, {started(), chunk(1, 100, B), chunk(0, 32768)}},
        {"a chunk repeated", 90000, 90000, {started(), chunk(0, 32768), chunk(0, 32768, B)}},
        {"a chunk of no frames", 10, 10, {started(), chunk(0, 0, B), chunk(0, -1, B)}},
        {"a chunk beyond its slot",
         90000,
         90000,
         {started(), chunk(0, 32769, B), chunk(0, INT32_MAX, B), chunk(0, 32768)}},
        {"chunks past the longest render",
         40000,
         50000,
         {started(), chunk(0, 32768), chunk(1, 17233, B), chunk(1, 17232)}},
        {"kDone with more frames than the chunks",
         40000,
         50000,
         {started(), chunk(0, 32768), chunk(1, 7232), done(40001, 40000, B)}},
        {"kDone with fewer frames than the chunks",
         40000,
         50000,
         {started(), chunk(0, 32768), chunk(1, 7232), done(39999, 40000, B)}},
        {"kDone with another song length",
         40000,
         50000,
         {started(), chunk(0, 32768), chunk(1, 7232), done(40000, 39999, B)}},
        {"kDone with a preset file outside its folder",
         10,
         10,
         {started(), chunk(0, 10), done(10, 10, B, {{"../manifest.ttl", ""}}),
          done(10, 10, B, {{"a/b.ttl", ""}}), done(10, 10, B, {{".hidden", ""}}),
          done(10, 10, B, {{"", "one"}, {"", "two"}}), done(10, 10)}},
        {"kDone before the song's end",
         40000,
         50000,
         {started(), chunk(0, 32768), done(32768, 40000, B), done(32768, 32768, B)}},
        {"anything after kDone",
         10,
         20,
         {started(), chunk(0, 10), done(10, 10), chunk(1, 10, B), started(B), failed(B),
          done(10, 10, B)}},
        {"kStarted without outputs",
         10,
         10,
         {started(B, 2, 0), started(B, -1, 2), started(B, 0, -5), started()}},
        {"kStarted with more channels than any plug-in",
         10,
         10,
         {started(B, 4000, 97), started(B, 0, kMostChannels + 1),
          started(Kind::Started, 4000, 96)}},
        {"unknown and misdirected types",
         10,
         10,
         {{0, "", B},
          {kReady, encodeFacts(PluginFacts{}), B},
          {kJob, "", B},
          {kInfoDone, "", B},
          {kClosed, "", B},
          {0xFFFFFFFFu, "", B},
          started(),
          {kSlot, encodeSlot(0), B},
          {kLayout, encodeLayout(32768, 4), B},
          chunk(0, 10)}},
    };
    for (const ReplyCase& c : cases) {
        JobReplies replies(512, c.songEnd, c.longest);
        // Adds up the accepted chunks alone. If a refused chunk were counted inside JobReplies,
        // frames() would differ from this at the end of the case.
        uint64_t total = 0;
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            const Step& s = c.steps[k];
            const JobReplies::Reply r = replies.take({s.type, s.body});
            // The kinds are compared as ints so that a mismatch prints as numbers. The message
            // number counts from one, matching the step's place in the table row.
            EXPECT_EQ(int(r.kind), int(s.expected)) << c.name << ", message " << k + 1;
            if (r.kind == Kind::Chunk) total += uint64_t(r.frames);
            if (r.kind == Kind::Started) {
                // 32768 frames are 64 whole blocks of 512.
                EXPECT_EQ(r.capacity, 32768) << c.name;
            }
            if (r.kind == Kind::Done) {
                EXPECT_EQ(r.totalFrames, total) << c.name;
                EXPECT_EQ(r.songFrames, c.songEnd) << c.name;
                // This has to stop the test on a mismatch, since the next line reads the first
                // element.
                ASSERT_EQ(r.preset.size(), 1u) << c.name;
                EXPECT_EQ(r.preset[0].bytes, "\x07\x08") << c.name;
            }
            if (r.kind == Kind::Failed) {
                EXPECT_EQ(r.failure.message, "it crashed") << c.name;
            }
        }
        EXPECT_EQ(replies.frames(), total) << c.name;
    }
}

TEST(JobReplies, ChannelCountsWhoseSumOverflowsAreRefused) {
    // In 32 bits, INT32_MAX + 1 wraps to a negative sum and INT32_MAX twice to -2, and either
    // would pass a plain "not above the limit" test. Both counts are positive here, so a check on
    // their signs alone would not catch them.
    for (const auto& [inputs, outputs] : {std::pair<int32_t, int32_t>(INT32_MAX, 1),
                                          std::pair<int32_t, int32_t>(INT32_MAX, INT32_MAX)}) {
        // A new object for each pair keeps kStarted in its turn, so that Broken can come from the
        // channel counts alone.
        JobReplies replies(512, 0, 0);
        EXPECT_EQ(int(replies.take({kStarted, encodeStarted(inputs, outputs)}).kind),
                  int(Kind::Broken))
            << inputs << " inputs, " << outputs << " outputs";
    }
}

}  // namespace
}  // namespace render::wire
