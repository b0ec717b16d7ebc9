#pragma once

namespace tessaron {

// Whether the errors made on this thread need their text. A data connection calls its action with
// texts unwanted unless a refusal would be logged: the action's errors are then made without text
// (a literal given to Error, the texts of the parameter readers and of an action an object does
// not have), so that a refusal repeated on every block allocates nothing on the audio thread. Code
// run in such a call that reads an error's text (to log it, or to tell errors apart) reads "".
// Only data-connection deliveries make a Scope: outside them texts are always wanted.
//
// Threads: the setting is the calling thread's own.
class ErrorText {
public:
    // True unless a Scope of this thread says otherwise.
    static bool isWanted() noexcept;

    // Sets whether texts are wanted on this thread while it lives, and restores what was before.
    class Scope {
    public:
        explicit Scope(bool wanted) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        // This thread's setting, found once: a thread-local's address costs a call in a shared
        // library, and every data-connection delivery makes a Scope.
        bool* const setting;
        const bool previous;
    };
};

} // namespace tessaron
