/*
 * Simulates the USER32 window, timer and message calls on a virtual clock, so a whole message loop
 * runs without real windows or waiting. The calls share g_fakeUser: posted and scheduled messages
 * meet in its queue, timers keep their due times there, and g_fakeUser.now moves on when
 * GetMessageA has nothing to give or a flood message is handled. The window procedure kept by
 * RegisterClassA is what dispatched and sent messages run, so registration must come before
 * either. Switches in the same state make single calls fail, and many calls are logged for tests
 * to compare.
 */
#include "fake_user32.h"
#include "fake_kernel32.h"

#include <gtest/gtest.h>

#include <cstdio>

FakeUser32 g_fakeUser;

// Replaces the whole state, including scheduled messages, timers and the registered class, so a
// test sets its switches and schedules after this.
void ResetFakeUser() { g_fakeUser = FakeUser32(); }

static std::string Hex(uintptr_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

static void Log(const std::string &entry) {
    // The clock is part of the entry: PostQuitMessage(0) at 120 ms logs "PostQuitMessage 0 @120".
    g_fakeUser.log.push_back(entry + " @" + std::to_string(g_fakeUser.now));
}

static MSG Message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<DWORD>(g_fakeUser.now);
    return msg;
}

void ScheduleMessage(uint64_t at, UINT message, WPARAM wParam, LPARAM lParam) {
    g_fakeUser.scheduled.emplace(at, Message(g_fakeUser.window, message, wParam, lParam));
}

ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass) {
    FakeUser32 &u = g_fakeUser;
    Log("RegisterClassA");
    // The log entry is already made, so a refused registration still shows there, but no class is
    // kept.
    if (u.failRegister) return 0;
    u.registered = *lpWndClass;
    u.registeredName = lpWndClass->lpszClassName;
    return 0xC001;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    Log("LoadCursorA " + Hex(reinterpret_cast<uintptr_t>(hInstance)) + " " +
        Hex(reinterpret_cast<uintptr_t>(lpCursorName)));
    return reinterpret_cast<HCURSOR>(0xC0C0);
}

int WINAPI GetSystemMetrics(int nIndex) {
    if (nIndex == SM_CXSCREEN) return g_fakeUser.screenWidth;
    if (nIndex == SM_CYSCREEN) return g_fakeUser.screenHeight;
    // Any other metric fails the test instead of quietly giving a made-up value.
    ADD_FAILURE() << "GetSystemMetrics " << nIndex;
    return 0;
}

HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                            HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    FakeUser32 &u = g_fakeUser;
    Log("CreateWindowExA");
    // The arguments are recorded even when the call is set to fail, and of the window name only
    // whether it was null.
    u.created = {dwExStyle, lpClassName, lpWindowName == nullptr, dwStyle, X, Y, nWidth, nHeight,
                 hWndParent, hMenu, hInstance, lpParam};
    return u.failCreate ? nullptr : u.window;
}

// Messages other programs post arrive as the clock reaches them: before
// anything this program posts at that time or later.
static void DeliverScheduled() {
    FakeUser32 &u = g_fakeUser;
    while (!u.scheduled.empty() && u.scheduled.begin()->first <= u.now) {
        u.queue.push_back(u.scheduled.begin()->second);
        u.scheduled.erase(u.scheduled.begin());
    }
}

static bool IsFlooding() {
    const FakeUser32 &u = g_fakeUser;
    return u.now >= u.flood.from && u.now < u.flood.until;
}

// One message of a sent flood, handed to the window inside the call that
// gets or looks for messages: false when no sent flood goes on.
static bool HandSentMessageOn() {
    FakeUser32 &u = g_fakeUser;
    if (!IsFlooding() || !u.flood.sent || u.destroyed) return false;
    // While this is set InSendMessageEx answers ISMEX_NOTIFY, which lets the window procedure tell
    // a sent message from a dispatched one.
    u.inSend = true;
    u.registered.lpfnWndProc(u.window, u.flood.message, u.flood.wParam, 0);
    u.inSend = false;
    // This ends the callers' loops: with a flood from 100 until 130 and msEach 10, messages are
    // handled at 100, 110 and 120, and at 130 the flood is over. With msEach 0 something in the
    // window procedure must move the clock or destroy the window.
    u.now += u.flood.msEach;
    return true;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    FakeUser32 &u = g_fakeUser;
    EXPECT_EQ(hWnd, nullptr);
    EXPECT_EQ(wMsgFilterMin, 0u);
    EXPECT_EQ(wMsgFilterMax, 0u);
    // The error result is -1, not 0, so a loop that tests only for nonzero would take it for a
    // message.
    if (u.failGetMessage) return -1;

    for (;;) {
        // Repeated on each pass, because a sent message or the sleep below may have moved the
        // clock past a scheduled time.
        DeliverScheduled();
        // Sent messages are handled before any posted one, inside this call.
        if (HandSentMessageOn()) continue;
        if (!u.queue.empty()) {
            *lpMsg = u.queue.front();
            u.queue.pop_front();
            if (lpMsg->message == WM_QUIT) return FALSE;
            // Flood messages that PostMessageA put ahead in the queue cost handling time too.
            if (IsFlooding() && lpMsg->message == u.flood.message && lpMsg->hwnd == u.window)
                u.now += u.flood.msEach;
            return TRUE;
        }
        // A posted flood comes before the quit flag and the timers, so neither gets its turn until
        // the flood ends.
        if (IsFlooding()) {
            *lpMsg = Message(u.window, u.flood.message, 0, 0);
            u.now += u.flood.msEach;
            return TRUE;
        }
        // Quit waits until the queue is empty, and the flag stays set, so later calls give WM_QUIT
        // again.
        if (u.quitPosted) {
            *lpMsg = Message(nullptr, WM_QUIT, static_cast<WPARAM>(u.quitCode), 0);
            return FALSE;
        }

        // Nothing queued: sleep until the next timer or outside message.
        uint64_t next = UINT64_MAX;
        UINT_PTR timerId = 0;
        for (const auto &t : u.timers) {
            if (t.second.due < next) {
                next = t.second.due;
                timerId = t.first;
            }
        }
        // On a tie the timer wins, as the scheduled time must be strictly earlier to replace it;
        // the scheduled message is then delivered on the next call.
        bool timerFirst = next != UINT64_MAX;
        if (!u.scheduled.empty() && u.scheduled.begin()->first < next) {
            next = u.scheduled.begin()->first;
            timerFirst = false;
        }
        // With nothing left to wake the loop, or only something after giveUpAt, the test fails and
        // WM_QUIT ends the loop instead of hanging the run.
        if (next == UINT64_MAX || next > u.giveUpAt) {
            ADD_FAILURE() << "the message loop would wait for good at " << u.now << " ms";
            *lpMsg = Message(nullptr, WM_QUIT, 0xDEAD, 0);
            return FALSE;
        }
        // An overdue timer must not turn the clock back. A 50 ms timer due at 100 and reached at
        // 130 fires at 130 and is next due at 180; missed ticks are not made up.
        u.now = next > u.now ? next : u.now;
        if (timerFirst) {
            FakeUser32::Timer &t = u.timers[timerId];
            t.due = u.now + t.interval;
            *lpMsg = Message(u.window, WM_TIMER, timerId, 0);
            return TRUE;
        }
    }
}

// Only looks: whether GetMessageA would return a message now. Sent messages
// are handled here, as GetMessageA does.
BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
    FakeUser32 &u = g_fakeUser;
    EXPECT_EQ(hWnd, nullptr);
    EXPECT_EQ(wMsgFilterMin, 0u);
    EXPECT_EQ(wMsgFilterMax, 0u);
    EXPECT_EQ(wRemoveMsg, static_cast<UINT>(PM_NOREMOVE));
    u.peeks++;
    DeliverScheduled();
    while (HandSentMessageOn()) DeliverScheduled();
    if (!u.queue.empty()) {
        *lpMsg = u.queue.front();
        return TRUE;
    }
    // Here and for a due timer *lpMsg is left unfilled; only the return value tells. Unlike
    // GetMessageA, the clock does not move on to the next timer.
    if (IsFlooding() || u.quitPosted) return TRUE;
    for (const auto &t : u.timers)
        if (t.second.due <= u.now) return TRUE;
    return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG *) { return FALSE; }

DWORD WINAPI InSendMessageEx(LPVOID) { return g_fakeUser.inSend ? ISMEX_NOTIFY : ISMEX_NOSEND; }

// Only for the window's title: the one text the program gives it.
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM lParam) {
    FakeUser32 &u = g_fakeUser;
    if (hWnd != u.window) ADD_FAILURE() << "DefWindowProcW of another window";
    if (Msg != WM_SETTEXT) ADD_FAILURE() << "DefWindowProcW of another message than WM_SETTEXT";
    // A refused title leaves both title and titledAt as they were.
    if (u.failSetTitle) return FALSE;
    u.title = Narrow(reinterpret_cast<LPCWSTR>(lParam));
    u.titledAt = u.now;
    return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG *lpMsg) {
    FakeUser32 &u = g_fakeUser;
    // Messages still queued when the window is destroyed are dropped here, as are those for no
    // window.
    if (lpMsg->hwnd != u.window || u.destroyed) return 0;
    return u.registered.lpfnWndProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    FakeUser32 &u = g_fakeUser;
    Log("SetTimer " + Hex(reinterpret_cast<uintptr_t>(hWnd)) + " " + std::to_string(nIDEvent) +
        " " + std::to_string(uElapse) + (lpTimerFunc ? " proc" : ""));
    // The index is 0-based and counts failed calls too. A failed call leaves a timer already set
    // under this id running unchanged.
    if (u.failSetTimerCalls.count(u.setTimerCalls++)) return 0;
    // Setting an id again replaces its interval and starts its wait afresh.
    if (hWnd == u.window) u.timers[nIDEvent] = {uElapse, u.now + uElapse};
    return nIDEvent;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    FakeUser32 &u = g_fakeUser;
    Log("KillTimer " + Hex(reinterpret_cast<uintptr_t>(hWnd)) + " " + std::to_string(uIDEvent));
    return hWnd == u.window && u.timers.erase(uIDEvent) > 0;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    FakeUser32 &u = g_fakeUser;
    Log("PostMessageA " + Hex(reinterpret_cast<uintptr_t>(hWnd)) + " " + Hex(Msg) + " " +
        std::to_string(wParam) + " " + std::to_string(lParam));
    if (u.failPostCalls.count(u.postCalls++)) return FALSE;
    if (hWnd == u.window && u.destroyed) return FALSE;
    // What is due by now must enter the queue first, to keep its place before this message.
    DeliverScheduled();
    // During a flood, flood.ahead messages go in front, so the program's own message waits behind
    // them.
    if (IsFlooding())
        for (int i = 0; i < u.flood.ahead; i++) u.queue.push_back(Message(u.window, u.flood.message, 0, 0));
    u.queue.push_back(Message(hWnd, Msg, wParam, lParam));
    return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    Log("PostQuitMessage " + std::to_string(nExitCode));
    // Only a flag, not a queue entry: GetMessageA makes the WM_QUIT itself once the queue is
    // empty.
    g_fakeUser.quitPosted = true;
    g_fakeUser.quitCode = nExitCode;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM) {
    FakeUser32 &u = g_fakeUser;
    Log("DefWindowProcA " + Hex(Msg) + " " + std::to_string(wParam));
    if (Msg == WM_CLOSE) {  // DestroyWindow: its timers go, WM_DESTROY is sent
        u.timers.clear();
        // Set before WM_DESTROY is sent, so anything the window procedure posts to its own window
        // from there already fails.
        u.destroyed = true;
        u.registered.lpfnWndProc(hWnd, WM_DESTROY, 0, 0);
        return 0;
    }
    return u.defWindowProcResult;
}
