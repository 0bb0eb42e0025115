// sale.js: one short sale through tarvik.dll from a 32-bit or 64-bit Node.js.
//
// Shows tarvik.js (the koffi declarations) at work: Buffers for the tare
// field, read by position because the library leaves it unterminated, and
// for the board's whole weight line; texts handed over as bytes; every
// result checked. The same steps as the C example: ask the printer how it
// is, zero, tare, read the weight until the board marks it stable, print the logo, queue and print the receipt (BeginPrint cuts),
// open the drawer and wait for the cashier to shut it. The sale
// stops at the first call that fails (no receipt after a weight that was not
// read, no drawer after a receipt that did not print) and prints its reason:
// the code (tarvik.lastError()) and the library's words
// (tarvik.lastReason()). After the tare it waits for the goods on the
// platter. tarvik.js loads the DLL of Node's width by path: x86\tarvik.dll
// or x64\tarvik.dll in TARVIK_DLL_DIR, else beside tarvik.js or above it.
//
//   wine node.exe sale.js [logo.bmp] > sale.txt
// (Under Wine, give node's standard output a file, not a pipe.)
'use strict';
let tarvik;
try {
  tarvik = require('./tarvik.js');
} catch (e) {
  console.log(e.message); // not found, or the other width, in words
  process.exit(1);
}

const logo = process.argv[2] || 'logo.bmp';

// Prints "name = result"; false for a failed call, after its reason. The
// code is read first, by the next koffi call after the export.
let lastCode = 0; // the last error of the call said() saw last
function said(name, result, succeeded) {
  const code = tarvik.lastError();
  const words = tarvik.lastReason();
  lastCode = code;
  console.log(`${name} = ${result}`);
  if (succeeded) return true;
  console.log(`  last error ${code}: ${words}`);
  return false;
}

const ok = (name, result, expected) => said(name, result, result === expected);

// A weight line the board marks stable (the simulated board: 'S' at byte 2;
// a real board's manual gives its own mark), with a net weight ([4] sign,
// [5..10] kg) above zero: goods to sell.
const goodsOn = (line, length) => length >= 18 && line[2] === 0x53 && line[4] === 0x2B &&
  parseFloat(line.toString('latin1', 5, 11)) > 0;

const OK = tarvik.RESULT_OK;
const ERROR_TIMEOUT = 1460;

// Before the sale: a printer that cannot print is said before anything is
// weighed; one that answers no status (1460: a one-way cable, a printer
// without real-time status) is no fault by itself, and the sale goes on.
function printerReady() {
  const status = [0]; // koffi writes an _Out_ int into its array's first element
  if (!ok('GetPrinterStatus', tarvik.GetPrinterStatus(status), OK)) {
    if (lastCode !== ERROR_TIMEOUT) return false;
    console.log('  no status from the printer: the sale goes on');
    return true;
  }
  const s = status[0];
  const flag = (bit, words) => (s & bit ? words : '');
  console.log(`  printer: ${s & tarvik.STATUS_ONLINE ? 'online' : 'offline'}` +
              flag(tarvik.STATUS_COVER_OPEN, ', cover open') +
              flag(tarvik.STATUS_PAPER_OUT, ', paper out') +
              flag(tarvik.STATUS_PAPER_NEAR_END, ', paper near its end') +
              flag(tarvik.STATUS_ERROR, ', error') +
              flag(tarvik.STATUS_DRAWER_OPEN, ', drawer open'));
  if (!(s & tarvik.STATUS_ONLINE) ||
      (s & (tarvik.STATUS_COVER_OPEN | tarvik.STATUS_PAPER_OUT | tarvik.STATUS_ERROR))) {
    console.log('  the printer needs attention before this sale');
    return false;
  }
  if (s & tarvik.STATUS_PAPER_NEAR_END) console.log('  change the roll soon');
  return true;
}

// The sale from the zero to the drawer; false at the first call that fails,
// with nothing after it done.
function sell() {
  if (!printerReady()) return false;
  if (!ok('send_zero', tarvik.send_zero(), OK)) return false;

  const field = Buffer.alloc(tarvik.TARE_FIELD_SIZE, ' ');
  if (!ok('send_tare', tarvik.send_tare(field), OK)) return false;
  console.log(`  tare field "${field.toString('latin1')}"`);

  // The whole line, not the 16-byte record, which leaves out the board's
  // marks: a trade scale prices only a weight its board marks stable.
  console.log('waiting for the goods on the platter, weighed stable');
  const weight = Buffer.alloc(tarvik.WEIGHT_LINE_MAX + 1);
  const start = Date.now();
  let length;
  do {
    length = tarvik.read_weight_line(weight, weight.length); // paced by the board's weight lines
  } while (length !== tarvik.RESULT_FAIL && !goodsOn(weight, length) && Date.now() - start < 30000);
  if (!said('read_weight_line', length, length !== tarvik.RESULT_FAIL)) return false;
  const text = weight.toString('latin1', 0, Math.min(length, weight.length - 1));
  if (!goodsOn(weight, length)) {
    console.log(`  line "${text}": no stable weight of goods within 30 s`);
    return false;
  }
  const net = weight.toString('latin1', 5, 11).trimStart();
  const tare = weight.toString('latin1', 12, 18).trimStart();
  console.log(`  line "${text}": stable, net ${String.fromCharCode(weight[4])}${net} kg, tare ${tare} kg`);

  if (!ok('PrintBitmapFile', tarvik.PrintBitmapFile(tarvik.text(logo), 1), OK)) return false;
  if (!ok('PrintText', tarvik.PrintText(tarvik.text('FRESH MARKET'), tarvik.TEXT_STYLE_LARGE), OK)) return false;
  if (!ok('PrintText', tarvik.PrintText(tarvik.text(`Apples, net ${net} kg\n`), 0), OK)) return false;
  if (!ok('PrintText', tarvik.PrintText(tarvik.text(`Tare ${tare} kg\nThank you!\n`), 0), OK)) return false;
  // JavaScript strings in the printer's table: koffi passes them as UTF-8 or UTF-16.
  if (!ok('SetPrinterCodePage', tarvik.SetPrinterCodePage(858), OK)) return false;
  if (!ok('PrintTextUtf8', tarvik.PrintTextUtf8('Grüße, 2,40 €\n', 0), OK)) return false;
  if (!ok('SetPrinterCodePage', tarvik.SetPrinterCodePage(866), OK)) return false;
  if (!ok('PrintTextW', tarvik.PrintTextW('Спасибо!\n', 0), OK)) return false;
  if (!ok('PrintQrCode', tarvik.PrintQrCode('https://example.test/r/42', 4, 1), OK)) return false;
  if (!ok('BeginPrint', tarvik.BeginPrint(0), OK)) return false;
  if (!ok('OpenCashDrawerEx', tarvik.OpenCashDrawerEx(), OK)) return false;
  // Sold. The cashier shuts the drawer; this blocks, so a till with a window
  // waits in a worker of its own.
  if (!ok('WaitDrawerClosed', tarvik.WaitDrawerClosed(30000), OK)) {
    console.log(lastCode === ERROR_TIMEOUT ? '  the drawer is still open: remind the cashier'
                                           : "  the drawer's state is not known");
  }
  return true;
}

const sold = ok('OpenADCom', tarvik.OpenADCom(0, 0), 1) && sell();
// Texts a failed sale queued would print with the next sale's receipt.
if (!sold) tarvik.ClearPrintQueue();
ok('CloseADCom', tarvik.CloseADCom(), 1);
console.log(sold ? 'sale done' : 'sale stopped: nothing after the failed call was done');
process.exitCode = sold ? 0 : 1;
