// The benchmark's peer for the contract PDF: pdf-lib drawing words as fixed lines in one font, nothing measured.
import { PDFDocument, StandardFonts } from 'pdf-lib';

/** The words of the text drawn 14 to a line on US Letter pages; the page count. */
export async function plainLinesPdf(text: string): Promise<number> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const words = text.replace(/[#*-]/g, ' ').split(/\s+/).filter(Boolean);
  let page = doc.addPage([612, 792]);
  let y = 728;
  for (let i = 0; i < words.length; i += 14) {
    if (y < 84) {
      page = doc.addPage([612, 792]);
      y = 728;
    }
    page.drawText(words.slice(i, i + 14).join(' '), { x: 64, y, size: 10.5, font });
    y -= 15.2;
  }
  await doc.save();
  return doc.getPageCount();
}

export async function pdfPageCount(bytes: Uint8Array): Promise<number> {
  return (await PDFDocument.load(bytes)).getPageCount();
}
