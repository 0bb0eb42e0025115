// sale.js: one short sale through tarvik.dll from a 32-bit or 64-bit Node.js.
//
// Shows tarvik.js (the koffi declarations) at work: Buffers for the tare
// field and the weight record, read by position because the library leaves
// them unterminated; texts handed over as bytes; every result checked. The
// same steps as the C example: zero, tare, read the weight, print the logo,
// queue and print the receipt (BeginPrint cuts), open the drawer. After a
// failed call it prints the reason (tarvik.lastError()); after the tare it
// waits for the goods on the platter.
//
//   wine node.exe sale.js [logo.bmp] > sale.txt
// (Under Wine, give node's standard output a file, not a pipe.)
'use strict';
const tarvik = require('./tarvik.js');

const logo = process.argv[2] || 'logo.bmp';
let failed = false;

// The last error is read first, by the next koffi call after the export.
function check(name, result, expected) {
  const reason = tarvik.lastError();
  console.log(`${name} = ${result}`);
  if (result !== expected) {
    console.log(`  expected ${expected}`);
    console.log(`  last error ${reason}: ${tarvik.errorText(reason)}`);
    failed = true;
  }
  return result;
}

// The net weight of a record ([0] sign, [1..6] kg) is above zero.
const goodsOn = (record) => record[0] === 0x2B && parseFloat(record.toString('latin1', 1, 7)) > 0;

const OK = tarvik.RESULT_OK;
check('OpenADCom', tarvik.OpenADCom(0, 0), 1);
check('send_zero', tarvik.send_zero(), OK);

const field = Buffer.alloc(tarvik.TARE_FIELD_SIZE, ' ');
check('send_tare', tarvik.send_tare(field), OK);
console.log(`  tare field "${field.toString('latin1')}"`);

// [0] sign, [1..6] net kg, [7] '0', [8] 'P', [9..14] tare kg, [15] '0'
console.log('waiting for the goods on the platter');
const record = Buffer.alloc(tarvik.WEIGHT_RECORD_SIZE, ' ');
const start = Date.now();
let result;
do {
  result = tarvik.read_standard(record); // paced by the board's weight lines
} while (result === OK && !goodsOn(record) && Date.now() - start < 30000);
check('read_standard', result, OK);
const net = record.toString('latin1', 1, 7).trimStart();
const tare = record.toString('latin1', 9, 15).trimStart();
console.log(`  record "${record.toString('latin1')}": net ${String.fromCharCode(record[0])}${net} kg, tare ${tare} kg`);

check('PrintBitmapFile', tarvik.PrintBitmapFile(tarvik.text(logo), 1), OK);
check('PrintText', tarvik.PrintText(tarvik.text('FRESH MARKET'), tarvik.TEXT_STYLE_LARGE), OK);
check('PrintText', tarvik.PrintText(tarvik.text(`Apples, net ${net} kg\n`), 0), OK);
check('PrintText', tarvik.PrintText(tarvik.text(`Tare ${tare} kg\nThank you!\n`), 0), OK);
// JavaScript strings in the printer's table: koffi passes them as UTF-8 or UTF-16.
check('SetPrinterCodePage', tarvik.SetPrinterCodePage(858), OK);
check('PrintTextUtf8', tarvik.PrintTextUtf8('Grüße, 2,40 €\n', 0), OK);
check('SetPrinterCodePage', tarvik.SetPrinterCodePage(866), OK);
check('PrintTextW', tarvik.PrintTextW('Спасибо!\n', 0), OK);
check('PrintQrCode', tarvik.PrintQrCode('https://example.test/r/42', 4, 1), OK);
check('BeginPrint', tarvik.BeginPrint(0), OK);
check('OpenCashDrawerEx', tarvik.OpenCashDrawerEx(), OK);
check('CloseADCom', tarvik.CloseADCom(), 1);

console.log(failed ? 'sale failed' : 'sale done');
process.exitCode = failed ? 1 : 0;
