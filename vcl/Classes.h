// Objects, component ownership, object-bound handlers, properties, text lists and
// worker threads. QtCore only; nothing here touches a widget.
#pragma once

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vcl/SysUtils.h"

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();
};

// Ownership: a component created with an owner is destroyed by that owner, the last
// created first. A component destroyed earlier by hand leaves its owner's list.
// Destroying a component also drops the calls queued for it (TThread::Queue with a target)
// that have not run yet, so a queued call never reaches a destroyed window.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    // Takes `component` out of this owner's list without destroying it; it has no owner then.
    void RemoveComponent(TComponent* component);
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// An object-bound handler: a member function together with the object it runs on, the way
// event properties hold their handlers. Unassigned by default; calling an unassigned one
// does nothing and returns a value-initialised result. Two closures are equal when they
// bind the same member function of the same object.
template <class Sig>
class TClosure;

template <class R, class... A>
class TClosure<R(A...)> {
public:
    TClosure() = default;

    template <class T>
    TClosure(T* object, R (T::*method)(A...)) : object_(object), call_(&Invoke<T>) {
        static_assert(sizeof(method) <= sizeof(method_), "member function pointer too large");
        std::memcpy(method_, &method, sizeof(method));
    }

    explicit operator bool() const { return call_ != nullptr; }

    R operator()(A... args) const {
        if (call_ == nullptr) {
            if constexpr (std::is_void_v<R>) return;
            else return R{};
        }
        return call_(object_, method_, std::forward<A>(args)...);
    }

    // The object the handler runs on (nullptr when unassigned).
    void* Object() const { return object_; }

    friend bool operator==(const TClosure& a, const TClosure& b) {
        return a.object_ == b.object_ && a.call_ == b.call_ &&
               std::memcmp(a.method_, b.method_, sizeof(a.method_)) == 0;
    }

private:
    // The member function pointer is kept as its bytes. Its type names the class T, which a
    // TClosure<R(A...)> must not carry (a handler of any class fits the same event), and a
    // pointer to member cannot be cast to one of another class and back portably. So the
    // constructor copies the bytes in and Invoke<T>, made for that very T, copies them back
    // into a pointer of the original type before the call: no pointer is ever used as another
    // type. Kept as bytes it also needs no allocation (unlike std::function) and two closures
    // can be compared, as the framework's event properties are. Two pointers' worth of bytes
    // hold any member function pointer of the Itanium C++ ABI (address or vtable offset, and
    // the this-adjustment); the rest stays zero, so equal pointers give equal bytes.
    using Method = unsigned char[2 * sizeof(void*)];

    template <class T>
    static R Invoke(void* object, const unsigned char* bytes, A... args) {
        R (T::*method)(A...);
        std::memcpy(&method, bytes, sizeof(method));
        return (static_cast<T*>(object)->*method)(std::forward<A>(args)...);
    }

    void* object_ = nullptr;
    R (*call_)(void*, const unsigned char*, A...) = nullptr;
    alignas(void*) Method method_ = {};
};

template <class T, class R, class... A>
TClosure<R(A...)> Bind(T* object, R (T::*method)(A...)) {
    return TClosure<R(A...)>(object, method);
}

using TNotifyEvent = TClosure<void(TObject* Sender)>;

// Properties: members that read and write like plain fields (`Label1->Caption = "0"`,
// `if (RadioButton1->Checked)`) but go through the control's getter and setter, so the
// widget on the screen always shows what the field says. Assigning one property to another
// copies the value, not the binding.
template <class T>
class TReadProperty {
public:
    explicit TReadProperty(std::function<T()> get) : get_(std::move(get)) {}
    TReadProperty(const TReadProperty&) = delete;
    TReadProperty& operator=(const TReadProperty&) = delete;

    operator T() const { return get_(); }
    T Get() const { return get_(); }

    friend bool operator==(const TReadProperty& p, const T& value) { return p.Get() == value; }
    friend std::ostream& operator<<(std::ostream& os, const TReadProperty& p) { return os << p.Get(); }

private:
    std::function<T()> get_;
};

template <class T>
class TProperty : public TReadProperty<T> {
public:
    TProperty(std::function<T()> get, std::function<void(const T&)> set)
        : TReadProperty<T>(std::move(get)), set_(std::move(set)) {}

    TProperty& operator=(const T& value) {
        set_(value);
        return *this;
    }
    TProperty& operator=(const TProperty& other) {
        set_(other.Get());
        return *this;
    }
    void Set(const T& value) { set_(value); }

private:
    std::function<void(const T&)> set_;
};

// A list of text lines (UTF-8). The lines of a text box are one.
class TStrings : public TObject {
public:
    TStrings();

    virtual int Add(const AnsiString& line); // appends; returns the new line's index
    virtual void Clear();
    // The largest file LoadFromFile reads: far above any text a person opens in a box (an
    // S-record file of a whole 64 KB address space is under 1 MiB), low enough that a wrong
    // file is refused before it fills the memory.
    static constexpr std::size_t MaxFileBytes = std::size_t{64} << 20;

    // Sees each line of a file as it is read, before the rest of the file: its bytes as
    // they stand in the file (not yet decoded; a UTF-8 byte-order mark at the start taken
    // off), without the line break, and its index. Returning false ends the load there.
    using LineCheck = std::function<bool(const std::string& bytes, int index)>;

    // Replaces the lines with the file's text. The bytes are decoded as UTF-8 when they are
    // valid UTF-8 and as Shift-JIS otherwise; lines end at LF, CRLF or CR, and a break at the
    // very end closes the last line without opening an empty one ("a\nb\n" is two lines,
    // "a\n\nb" three, "" none). Only a regular file of at most MaxFileBytes is read (no
    // wait for a FIFO, no endless device). A file that cannot be opened or read raises
    // Exception with the file's name and the reason; the lines stay as they were. When
    // `check` ends the load, the lines are those read up to and including that line.
    void LoadFromFile(const AnsiString& fileName, const LineCheck& check = {});
    // The same splitting and decoding for bytes already in memory.
    void SetTextBytes(const std::string& bytes);

    TReadProperty<int> Count;
    AnsiString operator[](int index) const; // throws std::out_of_range outside 0..Count-1

protected:
    // Called after every change with the index of the first line that changed; the lines
    // from there to the end are new (0 after Clear or a load: everything).
    virtual void Changed(int firstChanged) { (void)firstChanged; }
    // Takes lines that the display already shows (typed by the user); calls no Changed.
    void TakeLines(const std::vector<AnsiString>& lines);

private:
    // The lines one after the other, line i ending at ends_[i]: a large file costs little
    // more than its own size.
    std::string text_;
    std::vector<std::size_t> ends_;
};

// Worker threads.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A worker thread. The derived class's constructor calls Start() as its last statement,
// so Execute never runs on a half-built object. With FreeOnTerminate set (before Start, or
// inside Execute) the object deletes itself on its own thread once Execute returns;
// nobody may touch it after Start then. Without it, the owner deletes the object, which
// asks the thread to stop and waits for it (a derived class whose Execute uses its own
// members calls Terminate() and WaitFor() in its own destructor).
//
// An exception that escapes Execute ends the thread and is reported like
// Application->HandleException from a worker: shown on the window's thread, later.
//
// Terminate sets an atomic flag (sequentially consistent): whatever the terminating
// thread wrote before Terminate() is visible to the worker once it sees Terminated()
// return true. The flag wakes nothing; a worker blocked in a wait must also be woken by
// whatever it waits on.
class TThread : public TObject {
public:
    TThread();
    ~TThread() override;

    void Terminate();
    bool Terminated() const;
    bool FreeOnTerminate = false;

    // Applied at once when the thread runs, otherwise when it starts. Linux threads take a
    // nice value: raising priority above normal needs a privilege, and without one the
    // request is ignored quietly (the thread stays where it is).
    void SetPriority(TThreadPriority priority);
    TThreadPriority Priority() const;

    // Waits until Execute has returned. Not for FreeOnTerminate threads, nor from the
    // thread itself.
    void WaitFor();

    // Runs `call` later on the window's thread (the Qt main thread), without waiting for
    // it. Safe from any thread, the window's own included (the call then runs on a later
    // turn of its event loop, never inside Queue). Calls run one at a time in the order
    // they were queued, first in first out, across all threads. They run from the window's
    // event loop and from every loop nested in it: while a modal box is up, the calls
    // queued behind it run inside the box's loop, as a message loop dispatches there too.
    // An exception escaping a call is reported like Application->HandleException.
    static void Queue(std::function<void()> call);
    // The same, bound to a target: the call is dropped if the target (a TComponent, or any
    // object passed to RemoveQueuedEvents) is destroyed before it runs.
    static void Queue(TObject* target, std::function<void()> call);
    static void RemoveQueuedEvents(TObject* target);

    // True on the window's thread: the thread of the Qt application object.
    static bool IsMainThread();

protected:
    virtual void Execute() = 0;
    void Start();

private:
    void Run();
    void ApplyPriority();

    std::thread thread_;
    std::mutex startLock_; // held by Start until thread_ is stored
    std::atomic<bool> terminated_{false};
    mutable std::mutex priorityLock_;
    TThreadPriority priority_ = tpNormal;
    long nativeId_ = 0; // the kernel's thread id while running, under priorityLock_
};

namespace vcl {
// Where exceptions that leave a worker thread, a queued call or an event handler go.
// The widget library installs the application object's display here; without it the
// message goes to standard error. Called on any thread with the exception to report.
using ExceptionReporter = std::function<void(TObject* sender, std::exception_ptr error)>;
void SetExceptionReporter(ExceptionReporter reporter);
void ReportException(TObject* sender, std::exception_ptr error);

// The text an exception shows: Exception::Message, std::exception::what, or a fixed text
// for anything else.
AnsiString ExceptionText(std::exception_ptr error);

// Posts a run of the queue if calls wait for an application object that did not yet exist
// when they were queued. The widget library calls it once the application object exists.
void WakeQueuedCalls();
} // namespace vcl
