/* The floor for a handed-over launch: connect to the socket given as the
 * first argument, send this process's launch message, exit. Nothing else. */
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char message[65536];
    size_t used = 0;
    if (!getcwd(message, sizeof message - 2)) message[0] = '\0';
    used = strlen(message);
    message[used++] = '\0';
    message[used++] = '\0';
    for (int i = 0; i < argc; ++i) {
        size_t len = strlen(argv[i]);
        if (used + len + 1 > sizeof message) return 2;
        memcpy(message + used, argv[i], len);
        used += len;
        if (i + 1 < argc) message[used++] = '\0';
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    if (send(fd, message, used, MSG_NOSIGNAL) != (ssize_t)used) return 1;
    close(fd);
    return 0;
}
