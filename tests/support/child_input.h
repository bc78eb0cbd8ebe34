#ifndef CHILD_INPUT_H
#define CHILD_INPUT_H

// The standard input a test gives a program it runs, so that no child reads
// the test runner's own: a device, a terminal, none at all, or a pipe, FIFO,
// socket or file holding what the test writes.

#include <cstdint>
#include <string>

enum class input_kind : std::uint8_t {
    dev_null,   // /dev/null, a character device
    pty,        // the terminal side of a pseudo-terminal
    closed,     // no descriptor 0 at all
    directory,  // a directory, opened for reading
    pipe,       // a pipe; the test holds its writing end
    fifo,       // a named pipe; the test holds its writing end
    socket,     // one end of a stream socket pair; the test holds the other
    file,       // a regular file holding the text given
    empty_file, // a regular file holding nothing
};

// The kind's name, for a test's trace.
const char *name_of(input_kind kind);

class child_input {
  public:
    // Makes an input of kind; a file holds text, and the other kinds that
    // the test writes to are given text at once (feed).
    explicit child_input(input_kind kind, const std::string &text = "");
    ~child_input();
    child_input(const child_input &) = delete;
    child_input &operator=(const child_input &) = delete;

    // The descriptor the child gets as its descriptor 0, or -1 for none.
    [[nodiscard]] int child_fd() const
    {
        return child_;
    }
    // Writes text whole to the end the test holds; false when it could not.
    bool feed(const std::string &text);
    // Closes the end the test holds: the end of the input.
    void end();
    // How far the child's descriptor has been read, for a file: -1 for any
    // other kind.
    [[nodiscard]] long long offset() const;

  private:
    input_kind kind_;
    int child_ = -1;
    int writer_ = -1;
};

#endif
