// The request socket /tmp/tiltd: listener, request thread and requests.
#ifndef TILTD_COMM_H
#define TILTD_COMM_H

#include "main.h"

// Listener: accepts up to TILTD_MAX_CLIENTS into the table at var.
void *pthread_comm(void *var);
// Request thread: serves the clients of the table at var, one request at a time.
void *pthread_distribute(void *var);
// 1 when the socket reports no pending error, else 0 (message printed).
int isSocketValid(int socket);
// Runs one request and fills the reply.
void handle_req(int req, tiltd_cmd *resp);

#endif
