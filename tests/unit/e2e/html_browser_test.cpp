// The demo's HTML report in a real browser: Debian's headless Chromium,
// driven over its DevTools pipe, loads the file, takes a screenshot and
// prints it to PDF. The page must raise no console error, make no request
// beyond its own file (data: images excepted), decode every image, show the
// map's colours, and print every section, each page section on a page of
// its own; a second page, with the line-bias and checkpoint tables, prints
// those in their place. Skipped where chromium is not on PATH.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "fixture.h"
#include "synth.h"

namespace {

using nlohmann::json;
using vork_test::TempDir;

// Returns the first executable match in PATH order, or an empty string, which callers take as "not
// installed". Empty PATH entries are skipped by end > start. For "/bin:/usr/bin" the pieces start
// at 0 and 5; then start becomes 14, past the length of 13, and the loop ends.
std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Each character adds six bits, and a byte leaves as soon as eight are waiting. For "TWFu", T (19)
// and W (22) give 12 bits with value 1238; shifted right by 4 that is 77, the letter M, and four
// bits wait for the next character.
std::string base64_decode(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+' ? 62 : c == '/' ? 63 : -1;
        // Padding and line breaks add no bits, and leftover bits that do not fill a byte are
        // dropped at the end.
        if (v < 0) continue;
        bits = bits << 6 | static_cast<uint32_t>(v);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// Chromium with --remote-debugging-pipe: commands go to its fd 3, replies
// and events come from its fd 4, each a JSON text ended by a NUL.
struct Browser {
    pid_t pid = -1;
    int to_browser = -1, from_browser = -1;
    // Bytes already read but not yet returned. One read may bring several messages or half of one,
    // so the rest must survive between calls.
    std::string pending;
    int next_id = 1;
    // Messages that arrived while another was awaited. wait_for_event searches them first, and
    // load_page hands them on for the error checks.
    std::vector<json> events;

    // A true result means only that the fork worked. If the program cannot be executed, the child
    // ends with status 127, which is not noticed here but when the first command gets no proper
    // reply.
    bool start(const std::string& chromium, const std::string& profile, const std::string& log) {
        int commands[2], replies[2];
        if (pipe(commands) != 0 || pipe(replies) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(commands[0], 3);
            dup2(replies[1], 4);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // Drops the child's copies of the pipe ends, which lie beside descriptors 3 and 4. If
            // it kept the writing end of its own command pipe, it would never see end of file when
            // the test closes its side.
            for (int fd = 5; fd < 1024; ++fd) close(fd);
            std::string dir = "--user-data-dir=" + profile;
            std::vector<const char*> args = {chromium.c_str(), "--headless", "--disable-gpu", "--disable-quic",
                                             "--no-first-run", "--disable-background-networking",
                                             "--disable-component-update", "--disable-sync", dir.c_str(),
                                             "--remote-debugging-pipe"};
            // Chromium refuses to start as root while its sandbox is on.
            if (geteuid() == 0) args.push_back("--no-sandbox");  // CI runs as root
            args.push_back("about:blank");
            args.push_back(nullptr);
            execv(chromium.c_str(), const_cast<char* const*>(args.data()));
            // _exit leaves without running the exit handlers or flushing the buffers that the fork
            // copied from the test process.
            _exit(127);
        }
        // The parent gives up the child's ends. While it held the writing end of the reply pipe,
        // read could not report end of file after the browser died.
        close(commands[0]);
        close(replies[1]);
        to_browser = commands[1];
        from_browser = replies[0];
        return pid > 0;
    }

    // The next message, or null after `seconds` without one.
    json next_message(int seconds) {
        // The deadline is fixed once for the whole message, so one that trickles in piece by piece
        // cannot stretch the wait. A message already complete in pending is returned without
        // looking at the clock.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            size_t nul = pending.find('\0');
            if (nul != std::string::npos) {
                json message = json::parse(pending.substr(0, nul), nullptr, false);
                pending.erase(0, nul + 1);
                return message;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            pollfd p = {from_browser, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return nullptr;
            char buffer[65536];
            ssize_t n = read(from_browser, buffer, sizeof buffer);
            // Zero means the browser closed its end. The caller sees the same null as for a
            // timeout.
            if (n <= 0) return nullptr;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // Sends a command and waits for its reply, keeping the events between.
    json call(const std::string& method, const json& params, const std::string& session = "") {
        // Replies are matched to commands by id, since events may come in between. The session
        // names the attached page; without it the command goes to the browser itself. The 60
        // seconds apply to each message and not to the whole call, so a steady stream of events
        // prolongs the wait.
        json command = {{"id", next_id++}, {"method", method}, {"params", params}};
        if (!session.empty()) command["sessionId"] = session;
        std::string text = command.dump();
        text.push_back('\0');
        if (write(to_browser, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
        for (;;) {
            json message = next_message(60);
            if (message.is_null()) return nullptr;
            if (message.contains("id") && message["id"] == command["id"]) return message;
            events.push_back(message);
        }
    }

    // The event may have arrived during an earlier call, so the stored ones are searched first.
    // This also means that an old event of the same name satisfies the wait, unless events was
    // cleared before. The time limit starts anew with each message.
    bool wait_for_event(const std::string& method, int seconds) {
        for (const json& e : events)
            if (e.value("method", "") == method) return true;
        for (;;) {
            json message = next_message(seconds);
            if (message.is_null()) return false;
            events.push_back(message);
            if (message.value("method", "") == method) return true;
        }
    }

    // Also runs when a failed ASSERT leaves load_page early, so no browser outlives its page.
    // After the close request the process gets 50 waits of 0.1 s, about 5 s, before it is killed;
    // the last waitpid collects it so that no zombie stays.
    ~Browser() {
        if (pid <= 0) return;
        call("Browser.close", json::object());
        close(to_browser);
        close(from_browser);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Pixels row by row without padding, so argb holds width * height values. All stays zero or empty
// when the image could not be decoded.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

// Cairo wants exactly `length` bytes for each call or an error. The pair in closure holds the PNG
// and the position reached in it, which moves on with each successful read.
cairo_status_t read_from_string(void* closure, unsigned char* data, unsigned int length) {
    auto* source = static_cast<std::pair<const std::string*, size_t>*>(closure);
    if (source->second + length > source->first->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, source->first->data() + source->second, length);
    source->second += length;
    return CAIRO_STATUS_SUCCESS;
}

Pixels decode_png(const std::string& png) {
    Pixels p;
    std::pair<const std::string*, size_t> source = {&png, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_from_string, &source);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        // The stride counts bytes, so the row is found on the byte pointer before the cast to
        // 32-bit pixels.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.argb.push_back(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x]);
    }
    cairo_surface_destroy(s);
    return p;
}

// The exit status is dropped, so a failed command can be told only from its output.
std::string run_command(const std::string& command) {
    int status = 0;
    return vork_test::command_output(command, &status);
}

// The demo's run (scripts/demo.sh) with its HTML report.
std::string write_demo_report(const TempDir& dir) {
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    vork_test::write_synth_survey(o, dir.file("survey"));
    std::string html = dir.file("report.html");
    vork_test::ToolRun run = vork_test::run_tool(
        vork_tool::cmd_run, {"run", dir.file("survey/joblist"), dir.file("report.txt"), dir.file("grid.txt"),
                             "--quiet", "--summary", dir.file("summary.json"), "--require", "QL0", "--html", html});
    // Both statuses are accepted because the verdict is checked in the page's own text and not
    // through the exit status.
    EXPECT_TRUE(run.status == 0 || run.status == 4) << run.err;
    return html;
}

// What the browser made of a page: its events, its images, a screenshot and
// the PDF it printed.
struct LoadedPage {
    std::string url;
    std::vector<json> events;
    // The page's answer about its images: "count", how many there are, and "ok", whether they all
    // decoded.
    json images;
    std::string screenshot;   // PNG
    std::string pdf;
};

// Fills an out parameter because ASSERT needs a function returning void; the caller must check
// HasFatalFailure before it uses the page. The order matters: attach, switch on the reporting
// domains, clear old events, navigate, wait for the load, and only then inspect, capture and
// print.
void load_page(const std::string& chromium, const TempDir& dir, const std::string& html, LoadedPage* page) {
    Browser b;
    ASSERT_TRUE(b.start(chromium, dir.file("profile"), dir.file("chromium.log")));
    json target = b.call("Target.createTarget", {{"url", "about:blank"}});
    ASSERT_TRUE(target.contains("result")) << target.dump() << vork_test::read_text(dir.file("chromium.log"));
    // With flatten, the page's messages travel through the same pipe and are marked with a
    // sessionId, the field that call fills in.
    json attached = b.call("Target.attachToTarget", {{"targetId", target["result"]["targetId"]}, {"flatten", true}});
    std::string session = attached["result"]["sessionId"];
    // Reporting is switched on before the navigation; otherwise the first requests and early
    // errors of the page would go unseen.
    for (const char* domain : {"Network.enable", "Runtime.enable", "Log.enable", "Page.enable"})
        ASSERT_TRUE(b.call(domain, json::object(), session).contains("result")) << domain;
    // A fixed size and a scale of 1 keep the pixel counts taken from the screenshot independent of
    // the machine's defaults.
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", 1000}, {"height", 1400}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
    // Removes what the blank page caused. A load event left from it would end the wait below
    // before the report has loaded.
    b.events.clear();
    page->url = "file://" + html;
    json navigated = b.call("Page.navigate", {{"url", page->url}}, session);
    // A navigation that fails still gets a normal reply, with the reason in errorText.
    ASSERT_FALSE(navigated["result"].contains("errorText")) << navigated.dump();
    ASSERT_TRUE(b.wait_for_event("Page.loadEventFired", 60));

    // A broken image makes decode() reject, which is turned into false so that one failure does
    // not end the whole check. awaitPromise holds the reply back until each image has settled. The
    // result comes as a JSON text, hence the second parse below.
    json decoded = b.call("Runtime.evaluate",
                          {{"expression",
                            "Promise.all(Array.from(document.images).map(i => i.decode().then(() => i.naturalWidth > 0,"
                            " () => false))).then(r => JSON.stringify({count: r.length, ok: r.every(x => x)}))"},
                           {"awaitPromise", true},
                           {"returnByValue", true}},
                          session);
    page->images = json::parse(decoded["result"]["result"].value("value", "{}"), nullptr, false);
    json shot = b.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, session);
    // The paper is A4 in inches. Without printBackground Chromium leaves background colours out of
    // the print.
    json pdf = b.call("Page.printToPDF",
                      {{"printBackground", true}, {"paperWidth", 8.27}, {"paperHeight", 11.69}}, session);
    page->screenshot = base64_decode(shot["result"].value("data", ""));
    page->pdf = base64_decode(pdf["result"].value("data", ""));
    // Copied last, so that errors raised while decoding, capturing or printing are included, and
    // before the browser object ends with its own list.
    for (const json& e : b.events) page->events.push_back(e);
}

// No request but the file itself and its data: images; no error; every
// image decodes.
void expect_offline_and_clean(const LoadedPage& page) {
    // The count is needed beside ok: for a page without images, every() on an empty list is true.
    EXPECT_GE(page.images.value("count", 0), 1) << page.images.dump();
    EXPECT_TRUE(page.images.value("ok", false)) << page.images.dump();
    for (const json& e : page.events) {
        std::string method = e.value("method", "");
        if (method == "Network.requestWillBeSent") {
            std::string requested = e["params"]["request"].value("url", "");
            EXPECT_TRUE(requested == page.url || requested.rfind("data:", 0) == 0)
                << "request leaves the file: " << requested;
        }
        // Errors reach the test by three ways: uncaught exceptions, console.error calls, and
        // entries the browser logs itself, such as a failed load. None of these checks ends the
        // loop, so one run lists them all.
        if (method == "Runtime.exceptionThrown") ADD_FAILURE() << e.dump();
        if (method == "Runtime.consoleAPICalled" && e["params"].value("type", "") == "error") ADD_FAILURE() << e.dump();
        if (method == "Log.entryAdded" && e["params"]["entry"].value("level", "") == "error")
            ADD_FAILURE() << "console error: " << e["params"]["entry"].dump();
    }
}

// The PDF's text, or "" (with the test skipped) without pdftotext.
std::string pdf_text(const TempDir& dir, const LoadedPage& page) {
    std::string pdf_path = dir.file("report.pdf");
    vork_test::write_text(pdf_path, page.pdf);
    if (find_on_path("pdftotext").empty()) return "";
    // The final "-" sends the text to standard output. pdftotext ends each page with a form feed,
    // which expect_page_starts relies on.
    return run_command("pdftotext -layout '" + pdf_path + "' -");
}

// Each search starts where the last heading was found, so a heading that occurs only earlier
// counts as missing. After a miss the position stays, and the remaining headings are still
// checked. Any occurrence of the words counts, not just a real heading.
void expect_headings_in_order(const std::string& text, const std::vector<const char*>& headings) {
    size_t at = 0;
    for (const char* heading : headings) {
        size_t found = text.find(heading, at);
        EXPECT_NE(found, std::string::npos) << heading << " missing or out of order in\n" << text;
        if (found != std::string::npos) at = found;
    }
}

// Each page section starts a page: its heading is the first text after a page break.
void expect_page_starts(const std::string& text, const std::vector<const char*>& headings) {
    for (const char* heading : headings) {
        // Takes the first occurrence in the whole text, so the words of a listed heading must not
        // appear on an earlier page. With "\f \nSeparation map" the text between break and heading
        // is a space and a newline, which passes.
        size_t found = text.find(heading);
        ASSERT_NE(found, std::string::npos) << heading;
        size_t page = text.rfind('\f', found);
        ASSERT_NE(page, std::string::npos) << heading << " is on the first page";
        std::string before = text.substr(page + 1, found - page - 1);
        EXPECT_EQ(before.find_first_not_of(" \n"), std::string::npos) << heading << " does not start a page";
    }
}

TEST(HtmlBrowser, TheDemoReportLoadsOfflineWithoutErrorsAndPrintsEverySection) {
    std::string chromium = find_on_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (bash scripts/deps.sh installs it)";
    TempDir dir;
    std::string html = write_demo_report(dir);
    LoadedPage page;
    load_page(chromium, dir, html, &page);
    // A failed ASSERT inside load_page returned only from there, so the test must stop itself
    // before it reads a half-filled page.
    if (HasFatalFailure()) return;
    expect_offline_and_clean(page);

    Pixels pixels = decode_png(page.screenshot);
    ASSERT_GT(pixels.width, 0);
    int64_t green = 0, yellow = 0, white = 0;
    for (uint32_t p : pixels.argb) {
        // The mask removes the top byte, which holds alpha or, for an image without alpha, no
        // defined value. Each comparison adds 0 or 1.
        green += (p & 0xffffff) == 0x1a9641;
        yellow += (p & 0xffffff) == 0xffd92f;
        white += (p & 0xffffff) == 0xffffff;
    }
    EXPECT_GT(green, 10000) << "the map's green is missing";
    EXPECT_GT(yellow, 100) << "the map's yellow (above the QL0 limit) is missing";
    // For a screenshot of 1000 by 1400 pixels the limit is 1,330,000 white ones. The product is
    // taken in 64 bits before the division, so large images do not overflow.
    EXPECT_LT(white, static_cast<int64_t>(pixels.argb.size()) * 95 / 100) << "the page is blank";

    std::string text = pdf_text(dir, page);
    // The skip comes after the browser and colour checks, so these have run even without
    // pdftotext, and a failure among them still fails the test.
    if (text.empty()) GTEST_SKIP() << "pdftotext is not on PATH (poppler-utils)";
    expect_headings_in_order(text, {"Flightline overlap QC", "Verdict: FAIL", "Survey", "Separation map",
                                    "RMS histogram", "RMS percentage", "Flightline statistics", "Flightline pairs",
                                    "Passed-over files and dropped squares", "Settings"});
    expect_page_starts(text, {"Separation map", "RMS histogram", "Flightline statistics", "Flightline pairs",
                              "Passed-over files and dropped squares"});
}

// The demo's survey in the FILE... form with the line bias and its
// checkpoints: both optional sections on the page.
std::string write_page_with_both_tables(const TempDir& dir) {
    vork_tool::SynthOptions o;
    vork_tool::synth_default_options(&o);
    // The generated survey then brings the points that the run below reads from checkpoints.csv;
    // --line-bias asks for the other optional section.
    o.checkpoints = 60;
    vork_test::write_synth_survey(o, dir.file("survey"));
    std::string html = dir.file("both.html");
    vork_test::ToolRun run = vork_test::run_tool(
        vork_tool::cmd_run, {"run", "--report", dir.file("report.txt"), "--grid", dir.file("grid.txt"), "--quiet",
                             "--line-bias", "--checkpoints", dir.file("survey/checkpoints.csv"), "--require", "QL2",
                             "--html", html, dir.file("survey/survey.bin")});
    EXPECT_TRUE(run.status == 0 || run.status == 4) << run.err;
    return html;
}

TEST(HtmlBrowser, APageWithTheLineBiasAndCheckpointTablesLoadsOfflineAndPrintsThem) {
    std::string chromium = find_on_path("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (bash scripts/deps.sh installs it)";
    TempDir dir;
    std::string html = write_page_with_both_tables(dir);
    LoadedPage page;
    load_page(chromium, dir, html, &page);
    if (HasFatalFailure()) return;
    expect_offline_and_clean(page);
    std::string text = pdf_text(dir, page);
    if (text.empty()) GTEST_SKIP() << "pdftotext is not on PATH (poppler-utils)";
    // The verdict is left open here, as this test is about the tables and not about whether the
    // survey meets QL2.
    expect_headings_in_order(text, {"Flightline overlap QC", "Verdict:", "Survey", "Separation map", "RMS histogram",
                                    "Flightline statistics", "Flightline pairs", "Line bias", "Pair residuals",
                                    "Checkpoints", "RMSEz", "Passed-over files and dropped squares", "Settings"});
    expect_page_starts(text, {"Flightline pairs", "Line bias", "Checkpoints", "Passed-over files and dropped squares"});
    // The figures print as the page holds them: the offset of the raised line.
    EXPECT_NE(text.find("above the block"), std::string::npos);
}

}  // namespace
