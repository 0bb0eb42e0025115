/*
 * tarvik.h: the interface of tarvik.dll for host programs.
 *
 * tarvik.dll drives a weighing terminal: the scale's weighing board on COM6
 * and an ESC/POS receipt printer on COM2. Every export is a plain C function
 * of 32-bit arguments returning a 32-bit int. All of them use __stdcall (the
 * callee removes its arguments) except add_test, which is __cdecl. Names are
 * exported undecorated, at fixed ordinals (given after each name below);
 * ordinal 54 is empty. Names on one line are one function under several names.
 *
 * Bind either by linking the import library tarvik.lib, or at run time with
 * LoadLibraryA("tarvik.dll") and GetProcAddress(module, "CutPaper") (or
 * MAKEINTRESOURCEA(63)).
 *
 * Results: RESULT_OK (240) when the operation was done, RESULT_FAIL (255)
 * when it failed; no other reason is given. Exceptions: OpenADCom (1/0),
 * CloseADCom (always 1), add_test (a sum).
 *
 * Threads: the library has none and takes no locks. Each call runs to its end
 * on the caller's thread; call it from one thread at a time.
 */
#ifndef TARVIK_H
#define TARVIK_H

#ifdef _WIN32
#define TARVIK_CALL __stdcall
#define TARVIK_CDECL __cdecl
#ifdef TARVIK_BUILDING_DLL
#define TARVIK_API
#else
#define TARVIK_API __declspec(dllimport)
#endif
#else /* the native build of the library's code, for its tests */
#define TARVIK_CALL
#define TARVIK_CDECL
#define TARVIK_API
#endif

#define RESULT_OK 240
#define RESULT_FAIL 255

/* Size of the record read_standard fills. */
#define TARVIK_WEIGHT_RECORD_SIZE 16
/* Size of the value field the tare exchanges hand back (5 or 6 bytes used). */
#define TARVIK_TARE_FIELD_SIZE 6
/* Longest text PrintText queues, and how many texts one receipt may hold. */
#define TARVIK_TEXT_MAX 2047
#define TARVIK_TEXT_JOBS_MAX 512

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scale: weighing board on COM6 (9600 8N1) ----
 * The scale port opens on the first scale call, or explicitly with OpenADCom,
 * and stays open until CloseADCom; after a failed open every scale call opens
 * it again. Each exchange traces its steps in d:\log.txt. No scale call waits
 * for the board longer than 13.24 s (a silent board: 2 s for a weight read,
 * 2.24 s for a zero, 4.24 s for a tare). */

/* Opens (or re-opens) COM6; both arguments are ignored. 1: opened and set up,
 * 0: it could not be opened, or not be set up (it is then closed again). */
TARVIK_API int TARVIK_CALL OpenADCom(int unused1, int unused2);                 /* 55 */
/* Closes COM6. Always 1. */
TARVIK_API int TARVIK_CALL CloseADCom(void);                                    /* 56 */

/* Zeroes the scale. RESULT_OK when the board answered "RET:OK". */
TARVIK_API int TARVIK_CALL send_zero(void);                                     /* 43 */
TARVIK_API int TARVIK_CALL send_zero_stdcall(void);                             /* 44 */

/* Tares. `field` is null or points to 6 bytes; it receives the weight line's
 * value field after the tare: 5 bytes when the field starts with a space, else 6,
 * with no terminating zero. RESULT_OK when the board answered "RET:OK". */
TARVIK_API int TARVIK_CALL send_tare(char* field);                              /* 45 */
TARVIK_API int TARVIK_CALL send_tare_stdcall(char* field);                      /* 46 */
TARVIK_API int TARVIK_CALL clear_tare(char* field);                             /* 51 */
TARVIK_API int TARVIK_CALL clear_tare_stdcall(char* field);                     /* 52 */
TARVIK_API int TARVIK_CALL set_tare_bykey(char* field);                         /* 59 */
TARVIK_API int TARVIK_CALL set_tare_bykey_stdcall(char* field);                 /* 60 */

/* Preset tare: sends the 6 bytes at `field` as they are, then fills `field`
 * like send_tare. A null `field` gives RESULT_FAIL with nothing sent. */
TARVIK_API int TARVIK_CALL send_pre_tare(char* field);                          /* 61 */
TARVIK_API int TARVIK_CALL send_pre_tare_stdcall(char* field);                  /* 62 */

/* Reads the next weight line into the 16-byte record at `record`:
 * [0..6] weight line bytes 4..10, [7] '0', [8] 'P', [9..14] bytes 12..17, [15] '0'.
 * RESULT_FAIL (record untouched) while an exchange runs, when the port cannot be
 * opened, when the board sends no weight line, or for a null `record`. */
TARVIK_API int TARVIK_CALL read_standard(char* record);                         /* 49 */
TARVIK_API int TARVIK_CALL read_standard_stdcall(char* record);                 /* 50 */

/* Always RESULT_FAIL; the argument is ignored. */
TARVIK_API int TARVIK_CALL read_baseinfo(int unused);                           /* 47 */
TARVIK_API int TARVIK_CALL read_baseinfo_stdcall(int unused);                   /* 48 */

/* ---- Receipt printer on COM2 (38400 8N1) ----
 * Each printer call opens COM2, sends its bytes and closes it again. */

/* Queues a copy of `text` (at most 2047 bytes; at most 512 texts per receipt).
 * style < 30: sent as its bytes; style >= 30: one centred double-size line.
 * RESULT_FAIL for a null or too long text, a full queue, or no memory. */
TARVIK_API int TARVIK_CALL PrintText(const char* text, int style);              /* 5 */
TARVIK_API int TARVIK_CALL PrintText_stdcall(const char* text, int style);      /* 6 */
/* As PrintText; `unused` is ignored. */
TARVIK_API int TARVIK_CALL PrintTextByPaperWidth(const char* text, int style, int unused); /* 10 */
TARVIK_API int TARVIK_CALL PrintTextByPaperWidth_stdcall(const char* text, int style, int unused); /* 11 */
/* Prints every queued text in order, cuts the paper and empties the queue.
 * RESULT_FAIL with nothing sent for an empty queue or when COM2 cannot be
 * opened (the queue is kept); RESULT_FAIL also when a piece could not be sent
 * (the rest is still sent and the queue emptied). `unused` is ignored. */
TARVIK_API int TARVIK_CALL BeginPrint(int unused);                              /* 7 */
TARVIK_API int TARVIK_CALL BeginPrint_stdcall(int unused);                      /* 42 */

/* Prints a 1-bit BMP file as 24-dot bit images, at most 384 dots wide.
 * alignment: 0 left, 1 centre, 2 right, any other value leaves the printer's.
 * PrintBitmapFile_stdcall runs the same job and always returns RESULT_OK. */
TARVIK_API int TARVIK_CALL PrintBitmapFile(const char* path, int alignment);    /* 36 */
TARVIK_API int TARVIK_CALL PrintBitmapFile_stdcall(const char* path, int alignment); /* 37 */

/* Cuts the paper: mode 1 sends ESC i, any other mode ESC m. */
TARVIK_API int TARVIK_CALL CutPaper(int mode);                                  /* 63 */
/* Pulses the cash drawer (pin 2, 286 ms on, 318 ms off). */
TARVIK_API int TARVIK_CALL OpenCashDrawerEx(void);                              /* 57 */
TARVIK_API int TARVIK_CALL OpenCashDrawerEx_stdcall(void);                      /* 58 */

/* ---- Entries kept for hosts that call them; they do nothing ---- */

TARVIK_API int TARVIK_CALL OpenPrinter(void);                                   /* 1: RESULT_OK */
TARVIK_API int TARVIK_CALL OpenPrinter_stdcall(void);                           /* 2 */
TARVIK_API int TARVIK_CALL ClosePrinterEx(void);                                /* 3: RESULT_OK */
TARVIK_API int TARVIK_CALL ClosePrinterEx_stdcall(void);                        /* 4 */
TARVIK_API int TARVIK_CALL ShowProduct(int a, int b, int c, int d, int e, int f); /* 8: RESULT_OK */
TARVIK_API int TARVIK_CALL ShowProduct_stdcall(int a, int b, int c, int d, int e, int f); /* 9 */
TARVIK_API int TARVIK_CALL SetInvoiceParameter(int a, int b);                   /* 12: RESULT_OK */
TARVIK_API int TARVIK_CALL SetInvoiceParameter_stdcall(int a, int b);           /* 13 */
TARVIK_API int TARVIK_CALL PrintLabelImage(int a, int b, int c, int d);         /* 34: RESULT_OK */
TARVIK_API int TARVIK_CALL PrintLabelImage_stdcall(int a, int b, int c, int d); /* 35 */
TARVIK_API int TARVIK_CALL ShowBalance(int a, int b, int c);                    /* 38: RESULT_OK */
TARVIK_API int TARVIK_CALL ShowBalance_stdcall(int a, int b, int c);            /* 39 */

/* The setting entry, one function under 22 names: RESULT_OK, argument ignored. */
TARVIK_API int TARVIK_CALL SetUSBPrinterDirection(int value);                   /* 14 */
TARVIK_API int TARVIK_CALL SetUSBPrinterDirection_stdcall(int value);           /* 15 */
TARVIK_API int TARVIK_CALL SetTakeupMotorDirection(int value);                  /* 16 */
TARVIK_API int TARVIK_CALL SetTakeupMotorDirection_stdcall(int value);          /* 17 */
TARVIK_API int TARVIK_CALL SetRealPrintHeaderWidth(int value);                  /* 18 */
TARVIK_API int TARVIK_CALL SetRealPrintHeaderWidth_stdcall(int value);          /* 19 */
TARVIK_API int TARVIK_CALL SetHeaderReserveRows(int value);                     /* 20 */
TARVIK_API int TARVIK_CALL SetHeaderReserveRows_stdcall(int value);             /* 21 */
TARVIK_API int TARVIK_CALL SetDataRows(int value);                              /* 22 */
TARVIK_API int TARVIK_CALL SetDataRows_stdcall(int value);                      /* 23 */
TARVIK_API int TARVIK_CALL SetPrintContrast(int value);                         /* 24 */
TARVIK_API int TARVIK_CALL SetPrintContrast_stdcall(int value);                 /* 25 */
TARVIK_API int TARVIK_CALL SetPrintSpeed(int value);                            /* 26 */
TARVIK_API int TARVIK_CALL SetPrintSpeed_stdcall(int value);                    /* 27 */
TARVIK_API int TARVIK_CALL SetPrintOffset(int value);                           /* 28 */
TARVIK_API int TARVIK_CALL SetPrintOffset_stdcall(int value);                   /* 29 */
TARVIK_API int TARVIK_CALL SetDefaultPaperWidth(int value);                     /* 30 */
TARVIK_API int TARVIK_CALL SetDefaultPaperWidth_stdcall(int value);             /* 31 */
TARVIK_API int TARVIK_CALL SetTakeLabelSensor(int value);                       /* 32 */
TARVIK_API int TARVIK_CALL SetTakeLabelSensor_stdcall(int value);               /* 33 */
TARVIK_API int TARVIK_CALL SetScaleType(int value);                             /* 40 */
TARVIK_API int TARVIK_CALL SetScaleType_stdcall(int value);                     /* 41 */

/* a + b, wrapping on overflow. The only __cdecl export. */
TARVIK_API int TARVIK_CDECL add_test(int a, int b);                             /* 53 */

#ifdef __cplusplus
}
#endif

#endif /* TARVIK_H */
