/*
 * Closes an open port and empties the text queue.
 */
#include "printer/printer.h"

void ResetPrinterForTesting() {
  if (g_printerPort.m_hComm != INVALID_HANDLE_VALUE) g_printerPort.ClosePort();
  g_printerPort.m_hComm = INVALID_HANDLE_VALUE;
  for (int i = 0; i < g_textJobCount; ++i) {
    // The queue owns its jobs, so each is freed here.
    delete g_textJobs[i];
    g_textJobs[i] = nullptr;
  }
  g_textJobCount = 0;
}
