/*
 * Copies a staged bundle, as root, into a hidden folder beside the installed bundle and swaps the
 * two. admin_install checks both paths, clears and recreates the staging folder, then copy_tree
 * walks the staged tree with lstat: it recreates folders, copies regular files through copy_file
 * and recreates links as links. Every copied item ends owned by root with at most the 0755 bits.
 * Only after the whole copy is flushed does exchange_paths swap it with the bundle, so a failure
 * before that leaves the installed bundle untouched and the partial copy removed.
 */
#include "framework/updater/admin_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "framework/updater/tree_ops.hpp"

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

// Everything root writes: owner and group root, no write bits for others,
// no set-id or sticky bits.
constexpr mode_t SAFE_BITS = 0755;

// Builds "what path: reason" from an errno value, e.g. "cannot read /x: No such file or
// directory".
std::string failure(const std::string& what, const fs::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Closes its descriptor when it goes out of scope, so every early return in copy_file releases
// both files; it can be neither copied nor moved.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::expected<void, std::string> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
    // O_NOFOLLOW makes the open fail on a link at `from`, and the later fstat reads the opened
    // file itself, so the type check cannot be raced by a swapped path.
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st{};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return std::unexpected(failure("cannot read", from, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file: " + from.string());
    // O_EXCL with O_NOFOLLOW refuses anything already at `to`, link or file; the 0600 mode keeps
    // the copy private until the owner and bits are set at the end.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return std::unexpected(failure("cannot create", to, errno));
    // Only the parts that hold data are copied, so a sparse file stays
    // sparse: the copy takes no more room than the staged file.
    char buffer[1 << 16];
    for (off_t at = 0; at < st.st_size;) {
        off_t data = ::lseek(in.get(), at, SEEK_DATA);
        // ENXIO from SEEK_DATA means no data at or after `at`; ftruncate below still gives the
        // copy its full length.
        if (data < 0 && errno == ENXIO) break;  // a hole up to the end
        // Without SEEK_DATA support, everything from `at` to the end is copied as data.
        off_t hole = data < 0 ? st.st_size : ::lseek(in.get(), data, SEEK_HOLE);
        if (data < 0) data = at;  // a file system that cannot tell: all data
        if (hole < 0) hole = st.st_size;
        for (off_t pos = data; pos < hole;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - pos, sizeof buffer));
            const ssize_t n = ::pread(in.get(), buffer, want, pos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(failure("cannot read", from, errno));
            // A file that shrank while being copied ends the range early; ftruncate below then
            // extends the copy back to the size fstat saw.
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::pwrite(out.get(), buffer + done,
                                           static_cast<std::size_t>(n - done), pos + done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return std::unexpected(failure("cannot write", to, errno));
                done += w;
            }
            pos += n;
        }
        at = hole;
    }
    if (::ftruncate(out.get(), st.st_size) != 0)
        return std::unexpected(failure("cannot write", to, errno));
    // The owner is set before the bits, and the mask drops set-id, sticky and write bits for
    // others: a staged mode of 04775 ends as 0755.
    if (::fchown(out.get(), 0, 0) != 0 || ::fchmod(out.get(), mode & SAFE_BITS) != 0)
        return std::unexpected(failure("cannot set the owner of", to, errno));
    return {};
}

// Copies the content of folder `from` into the existing folder `to`.
std::expected<void, std::string> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A read error ends the loop with `ec` set and is reported after it, not skipped.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        struct stat st{};
        if (::lstat(src.c_str(), &st) != 0)
            return std::unexpected(failure("cannot read", src, errno));
        if (S_ISDIR(st.st_mode)) {
            // The folder stays 0700 while it is filled, and gets root's owner and its masked bits
            // only after its content is copied.
            if (::mkdir(dst.c_str(), 0700) != 0)
                return std::unexpected(failure("cannot create", dst, errno));
            if (auto inner = copy_tree(src, dst); !inner) return inner;
            if (::chown(dst.c_str(), 0, 0) != 0 ||
                ::chmod(dst.c_str(), st.st_mode & SAFE_BITS) != 0)
                return std::unexpected(failure("cannot set the owner of", dst, errno));
        } else if (S_ISREG(st.st_mode)) {
            if (auto copied = copy_file(src, dst, st.st_mode); !copied) return copied;
        } else if (S_ISLNK(st.st_mode)) {
            // The link itself, never what it leads to.
            std::error_code link_ec;
            const fs::path target = fs::read_symlink(src, link_ec);
            if (link_ec) return std::unexpected(failure("cannot read", src, link_ec.value()));
            // lchown changes the owner of the new link, not of whatever its target names.
            if (::symlink(target.c_str(), dst.c_str()) != 0 || ::lchown(dst.c_str(), 0, 0) != 0)
                return std::unexpected(failure("cannot create", dst, errno));
        } else {
            return std::unexpected("unsupported file type: " + src.string());
        }
    }
    if (ec) return std::unexpected(failure("cannot read", from, ec.value()));
    return {};
}

}  // namespace

fs::path admin_install_helper(const fs::path& bundle) {
    return bundle / "Contents" / "Helpers" / "tarvo-admin-install";
}

std::expected<void, std::string> admin_install(const fs::path& staged, const fs::path& bundle) {
    // Relative paths are refused; lstat below also refuses a bundle or staged path that is itself
    // a link, as S_ISDIR is then false.
    if (!staged.is_absolute() || !bundle.is_absolute() || !bundle.has_parent_path())
        return std::unexpected(std::string("both paths must be absolute"));
    struct stat staged_st{}, bundle_st{};
    if (::lstat(staged.c_str(), &staged_st) != 0 || !S_ISDIR(staged_st.st_mode))
        return std::unexpected("not a folder: " + staged.string());
    if (::lstat(bundle.c_str(), &bundle_st) != 0 || !S_ISDIR(bundle_st.st_mode))
        return std::unexpected("not a folder: " + bundle.string());

    const fs::path folder = bundle.parent_path();
    // At a fixed name of root's, so that a copy an interrupted run left is
    // removed by the next one.
    const fs::path fresh = folder / ("." + staging_name());
    // A nonzero result is treated as an errno value, so a leftover copy that cannot be removed
    // stops the install before anything is created.
    if (const int err = remove_own_folder(fresh))
        return std::unexpected(failure("cannot remove", fresh, err));
    if (::mkdir(fresh.c_str(), 0700) != 0)
        return std::unexpected(failure("cannot create a folder in", folder, errno));
    // Every failure after the folder exists goes through here, so a half-built copy never outlives
    // the call; errors of the removal itself are ignored.
    auto give_up = [&](std::string why) {
        std::error_code ec;
        fs::remove_all(fresh, ec);
        return std::unexpected(std::move(why));
    };
    if (auto copied = copy_tree(staged, fresh); !copied) return give_up(copied.error());
    // The top folder takes the staged folder's bits masked to 0755, as each inner folder does in
    // copy_tree.
    if (::chown(fresh.c_str(), 0, 0) != 0 ||
        ::chmod(fresh.c_str(), staged_st.st_mode & SAFE_BITS) != 0)
        return give_up(failure("cannot set the owner of", fresh, errno));
    if (const int err = flush_tree(fresh))
        return give_up(failure("cannot write through", fresh, err));

    // A nonzero result is an errno value; it is checked before any removal, so on failure `fresh`
    // still holds the new copy and only that is removed.
    const int err = exchange_paths(fresh, bundle);
    // Never two renames: the bundle path would be empty between them.
    if (exchange_unsupported(err)) return give_up(exchange_unsupported_text(folder));
    if (err != 0) return give_up(failure("cannot exchange", bundle, err));
    (void)flush_folder(folder);
    // `fresh` now holds the old tree.
    std::error_code ec;
    // A failure to remove the old tree is ignored: the new bundle is already in place.
    fs::remove_all(fresh, ec);
    return {};
}

}  // namespace tarvo::framework
