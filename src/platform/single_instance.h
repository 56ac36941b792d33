// One running copy per user: the first start holds a lock and listens on a Unix socket; a later start
// hands its arguments and working folder to it over the socket and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/named_thread.h"

namespace tickreel::platform {

struct SecondStart {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

// $XDG_RUNTIME_DIR/tickreel, or /tmp/tickreel-UID without one.
std::filesystem::path instance_dir();

class SingleInstance {
public:
    // Claims the single instance in `dir`. When another copy holds it, hands `start` over to that copy
    // and answers nothing (the caller then ends); an error when neither could be done.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dir, const SecondStart& start,
                                                         bool& handed_over);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Listens for later starts on the thread "second-start"; each one is handed to `on_second_start`
    // until the instance is destroyed. False when the thread couldn't be started.
    bool serve(std::function<void(SecondStart)> on_second_start);

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}
    void accept_loop(std::stop_token stop, const std::function<void(SecondStart)>& on_second_start);

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    NamedThread thread_;
};

}  // namespace tickreel::platform
