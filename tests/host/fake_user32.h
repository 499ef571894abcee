// A fake of the USER32 calls behind the seam: one window, a posted-message
// queue, timers on a virtual clock, and messages scheduled from "outside".
// GetMessageA advances the clock to the next due event, so a whole run takes
// no real time; a run with nothing left to wait for fails the test instead of
// blocking for good.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeUser32 {
    uint64_t now = 0;                 // virtual milliseconds since start
    uint64_t giveUpAt = 3600 * 1000;  // a run still going then has hung

    std::vector<std::string> log;  // "Call args @time"

    // Register and create.
    bool failRegister = false;
    bool failCreate = false;
    WNDCLASSA registered{};
    std::string registeredName;
    struct Created {
        DWORD exStyle;
        std::string className;
        bool titleIsNull;
        DWORD style;
        int x, y, width, height;
        HWND parent;
        HMENU menu;
        HINSTANCE instance;
        LPVOID param;
    } created{};
    int screenWidth = 1024;
    int screenHeight = 768;
    HWND window = reinterpret_cast<HWND>(0x7700);
    bool destroyed = false;

    // Queue and timers.
    struct Timer {
        UINT interval;
        uint64_t due;
    };
    std::map<UINT_PTR, Timer> timers;  // timers of the window, by identifier
    std::deque<MSG> queue;
    std::multimap<uint64_t, MSG> scheduled;  // posted by another program at a time
    // Other programs posting without pause from `from` to `until`: the queue
    // is never empty then, each message takes msEach of the clock, and so no
    // timer message and no quit message can come.
    // With ahead, so many of theirs land in the queue before each message
    // this program posts.
    // With sent, they send it (SendNotifyMessage): GetMessageA hands each to
    // the window procedure itself and does not return while they go on.
    struct Flood {
        UINT message = 0;
        uint64_t from = 0, until = 0, msEach = 1;
        int ahead = 0;
        bool sent = false;
        WPARAM wParam = 0;
    } flood;
    bool inSend = false;  // the window procedure is handling a sent message
    int peeks = 0;        // PeekMessageA calls
    bool quitPosted = false;
    int quitCode = 0;

    // Fault injection: the Nth call (0-based) of that kind fails.
    std::set<int> failSetTimerCalls;
    std::set<int> failPostCalls;
    int setTimerCalls = 0;
    int postCalls = 0;
    bool failGetMessage = false;

    LRESULT defWindowProcResult = 0;

    // WM_SETTEXT's default processing: the window's title, and the clock when it was set.
    std::string title;
    uint64_t titledAt = 0;
    bool failSetTitle = false;
};

extern FakeUser32 g_fakeUser;

void ResetFakeUser();

// Schedules a message from another program at the given virtual time.
void ScheduleMessage(uint64_t at, UINT message, WPARAM wParam, LPARAM lParam);
