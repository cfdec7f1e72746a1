#pragma once

// The IPP requests, through libcups, that read CUPS's queues and the jobs the connector follows.
// POSIX only.
//
// Each call opens its own connection to the scheduler that `lp` prints to: CUPS_SERVER, else
// the user's and then the system's client.conf, else CUPS's local default, looked up afresh for
// every call (libcups would otherwise keep what a thread saw first), and closes it before it
// returns. No call ever asks for a password.

#include <chrono>
#include <vector>

#include "printing/transport/cups_status.hpp"
#include "printing/transport/printers.hpp"

namespace quillbarrow::printing {

// Every queue, from one CUPS-Get-Printers request, in the scheduler's order. Text is made valid
// UTF-8 and kept within IPP's own limits; a queue whose name isn't UTF-8 is left out. Throws
// std::runtime_error with the reason when the scheduler can't be reached or refuses; `timeout`
// bounds the connection and each wait for an answer.
std::vector<CupsQueue> ipp_queues(std::chrono::milliseconds timeout);

// Where each job stands, in the order given, from one Get-Job-Attributes request per job over
// one connection. A job id that isn't a CUPS one ("Receipt-12"), a connection that fails, or an
// answer that says nothing, leaves the job `unknown`; a job the scheduler no longer has, or whose
// number now belongs to another queue's job, is `forgotten`.
std::vector<JobProgress> ipp_job_progress(const std::vector<SystemJob>& jobs,
                                          std::chrono::milliseconds timeout);

}  // namespace quillbarrow::printing
