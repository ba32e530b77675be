#include "support/RtpCapture.h"

#include "support/Files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

namespace Korvel::Testing {

namespace {

/// A UDP socket on a free loopback port, with a receive buffer large enough for a burst of packets.
int LoopbackSocket(uint16_t* port)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        throw std::runtime_error("no UDP socket");
    const int size = 32 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(sock);
        throw std::runtime_error("cannot bind a loopback port");
    }
    *port = ntohs(address.sin_port);
    return sock;
}

} // namespace

std::vector<Bytes> CaptureRtpSession(const std::string& input, const std::vector<std::string>& outputs)
{
    std::vector<pollfd> sockets;
    std::string command = "ffmpeg -nostdin -loglevel error -y " + input;
    try {
        for (const std::string& output : outputs) {
            uint16_t port = 0;
            sockets.push_back({LoopbackSocket(&port), POLLIN, 0});
            command += " " + output + " -f rtp 'rtp://127.0.0.1:" + std::to_string(port) +
                       "?localrtcpport=" + std::to_string(port + 1) + "'";
        }
    } catch (...) {
        for (const pollfd& sock : sockets)
            close(sock.fd);
        throw;
    }

    std::vector<Bytes> packets;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        uint8_t packet[65536];
        // Two seconds of silence after ffmpeg has finished end the capture.
        for (int idle = 0; idle < 20;) {
            if (poll(sockets.data(), sockets.size(), 100) <= 0) {
                if (done)
                    ++idle;
                continue;
            }
            for (pollfd& sock : sockets) {
                if (!(sock.revents & POLLIN))
                    continue;
                const ssize_t got = recv(sock.fd, packet, sizeof packet, 0);
                if (got > 0)
                    packets.emplace_back(packet, packet + got);
            }
        }
    });
    std::exception_ptr failure;
    try {
        RunCommand(command);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    reader.join();
    for (const pollfd& sock : sockets)
        close(sock.fd);
    if (failure)
        std::rethrow_exception(failure);
    return packets;
}

std::vector<Bytes> CaptureRtp(const std::string& arguments)
{
    return CaptureRtpSession(arguments, {""});
}

} // namespace Korvel::Testing
