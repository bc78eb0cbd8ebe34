/*
 * Builds each kind of standard input as up to two descriptors: one for the child to read and, for
 * a terminal, pipe, FIFO or socket, one the test writes to. The constructor picks the builder and
 * feeds the initial text; feed may then add more until end closes the writing side. Every
 * descriptor is opened close-on-exec, so a program gets just the copy placed on its descriptor 0.
 * A set-up step that fails aborts the test process.
 */
#include "child_input.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A descriptor of a new file under the temporary folder holding text, open
// for reading from its start; the name is gone already.
int file_holding(const std::string &text)
{
    char path[] = "/tmp/child-input-XXXXXX";
    int const writer = mkostemp(path, O_CLOEXEC);
    if (writer < 0)
        std::abort();
    // A second open gives the reader an offset of its own, still 0 after the writes below. The
    // open descriptors keep the file alive once its name is removed.
    int const reader = open(path, O_RDONLY | O_CLOEXEC);
    unlink(path);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const put = write(writer, text.data() + done, text.size() - done);
        if (put <= 0)
            std::abort();
        done += static_cast<std::size_t>(put);
    }
    close(writer);
    if (reader < 0)
        std::abort();
    return reader;
}

// The terminal side of a new pseudo-terminal; its other side in controller.
int terminal(int &controller)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0)
        std::abort();
    const char *name = ptsname(controller);
    int const fd = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0)
        std::abort();
    return fd;
}

// A FIFO's reading end, its writing end in writer, its name gone.
int fifo(int &writer)
{
    char folder[] = "/tmp/child-fifo-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        std::abort();
    std::string const path = std::string(folder) + "/input";
    if (mkfifo(path.c_str(), 0600) != 0)
        std::abort();
    // Opened without waiting for a writer, which comes next.
    int const reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening a FIFO for writing waits for a reader; the one just opened lets this return at once.
    writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    unlink(path.c_str());
    rmdir(folder);
    // Clearing O_NONBLOCK makes the child's reads wait for data instead of failing with EAGAIN.
    // The flag belongs to the open file, which the child shares.
    if (reader < 0 || writer < 0 || fcntl(reader, F_SETFL, 0) != 0)
        std::abort();
    return reader;
}

int opened(const char *path, int flags)
{
    int const fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

} // namespace

const char *name_of(input_kind kind)
{
    switch (kind) {
    case input_kind::dev_null:
        return "/dev/null";
    case input_kind::pty:
        return "a pseudo-terminal";
    case input_kind::closed:
        return "no standard input";
    case input_kind::directory:
        return "a directory";
    case input_kind::pipe:
        return "a pipe";
    case input_kind::fifo:
        return "a FIFO";
    case input_kind::socket:
        return "a socket";
    case input_kind::file:
        return "a file";
    case input_kind::empty_file:
        return "an empty file";
    }
    // Reached just for a value outside the enumeration.
    return "?";
}

child_input::child_input(input_kind kind, const std::string &text) : kind_(kind)
{
    int ends[2] = {-1, -1};
    switch (kind) {
    case input_kind::dev_null:
        child_ = opened("/dev/null", O_RDONLY);
        break;
    case input_kind::pty:
        child_ = terminal(writer_);
        break;
    // Both descriptors stay -1, which child_fd() reports as no input.
    case input_kind::closed:
        break;
    case input_kind::directory:
        child_ = opened("/", O_RDONLY | O_DIRECTORY);
        break;
    case input_kind::pipe:
        if (pipe2(ends, O_CLOEXEC) != 0)
            std::abort();
        child_ = ends[0];
        writer_ = ends[1];
        break;
    case input_kind::fifo:
        child_ = fifo(writer_);
        break;
    case input_kind::socket:
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            std::abort();
        child_ = ends[0];
        writer_ = ends[1];
        break;
    case input_kind::file:
    case input_kind::empty_file:
        child_ = file_holding(kind == input_kind::file ? text : "");
        break;
    }
    // Nobody reads yet, so the text has to fit in the kernel's buffer, or this write blocks. Kinds
    // without a writing end skip it, as writer_ is still -1.
    if (writer_ >= 0 && !text.empty() && !feed(text))
        std::abort();
}

child_input::~child_input()
{
    end();
    if (child_ >= 0)
        close(child_);
}

// A write may take part of the text, so the loop goes on from done. After end() the descriptor is
// -1, and any text that isn't empty gives false.
bool child_input::feed(const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const put = write(writer_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

void child_input::end()
{
    if (writer_ >= 0)
        close(writer_);
    // The -1 lets the destructor call end() again without closing a descriptor number that may
    // have been reused.
    writer_ = -1;
}

long long child_input::offset() const
{
    if (kind_ != input_kind::file && kind_ != input_kind::empty_file)
        return -1;
    // The child's descriptor 0 is a duplicate that shares this offset, so after it has read 5
    // bytes this gives 5.
    return static_cast<long long>(lseek(child_, 0, SEEK_CUR));
}
