/* The least a service's start can cost: listen on a socket, say so on standard output, answer
   one byte to the first client, exit. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) >= sizeof(((struct sockaddr_un*)0)->sun_path)) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    unlink(argv[1]);
    if (bind(fd, (struct sockaddr*)&address, sizeof(address)) != 0 || listen(fd, 8) != 0) return 1;
    printf("serving %s\n", argv[1]);
    fflush(stdout);
    int client = accept(fd, NULL, NULL);
    char byte = 0;
    int answered = client >= 0 && read(client, &byte, 1) == 1 && write(client, &byte, 1) == 1;
    unlink(argv[1]);
    return answered ? 0 : 1;
}
