// The client's gallery page on the host, the note that replaces it once closed, and the hearts and openings
// it reports back through the client inbox.

import { formatCents, logActivity } from '../clients/index';
import { INBOX_POST_SCRIPT, escapeHtml, mainButton, markdownToHtml, pageShell, studioInboxPath, themeOf, type StudioEvent } from '../publish/index';
import { db, type Settings } from '../store';
import { UnknownPage, plainText } from '../publish/index';
import { signatureOf, zipInfo } from './delivery';
import { countFavorite, galleryBySlug, safeFolderName, type Gallery, type GalleryPhoto } from './records';

export const GALLERY_NEEDS_SCRIPT = 'The photos need JavaScript to show, which is turned off in this browser. Turn it on for this page, or reply to my email.';

export interface LockState {
  locked: boolean;
  dueCents: number;
}

/** Zip sizes the way a download button reads them. */
export function sizeText(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1_000_000))} MB`;
}

const baseName = (name: string) => name.replace(/\.[^.]*$/, '');

/** The page data: "<" is written as \u003c so no text can end the script. */
export function pageData(gallery: Gallery, photos: readonly GalleryPhoto[], lock: LockState): string {
  const data = {
    slug: gallery.slug,
    inbox: studioInboxPath(2),
    dl: lock.locked ? 'none' : gallery.downloads,
    exp: gallery.expiresAt,
    photos: photos
      .filter((p) => p.uploaded)
      .map((p) => ({ id: p.id, w: p.width ?? 3, h: p.height ?? 2, n: baseName(p.fileName) + '.jpg', s: signatureOf(p.srcSig).slice(0, 6) })),
    v: encodeURIComponent(gallery.variant.split(':')[1] ?? ''),
  };
  return JSON.stringify(data).replace(/</g, '\\u003c');
}

export function galleryHtml(settings: Settings, gallery: Gallery, photos: readonly GalleryPhoto[], projectUrl: string, lock: LockState): string {
  const theme = themeOf(settings);
  const btn = mainButton(theme);
  const cols = Number(theme.galleryCols ?? 4) || 4;
  const gap = Number(theme.galleryGap ?? 10);
  const radius = theme.btnRadius ?? 999;
  const lightbox = String(theme.lightboxBg ?? 'rgba(10,10,12,.96)');
  const shown = photos.filter((p) => p.uploaded);
  const zip = zipInfo(gallery);
  const button = (href: string, label: string, more = '') =>
    `<a class="gbtn" href="${escapeHtml(href)}"${more}>${escapeHtml(label)}</a>`;
  const parts: string[] = [`<h1>${escapeHtml(gallery.title)}</h1>`];
  if (gallery.message.trim()) parts.push(`<div class="gmsg">${markdownToHtml(gallery.message, 2)}</div>`);
  if (!lock.locked && zip && gallery.downloads === 'full') {
    parts.push(
      `<div class="card gnote"><b>Your photos are ready.</b><p>All ${shown.length} at full resolution in one zip (${sizeText(zip.bytes)}). You can also open any photo to download just that one.</p>` +
        button(`photos.zip?v=${encodeURIComponent(zip.v)}`, 'Download all', ` download="${escapeHtml(safeFolderName(gallery.title))}.zip"`) +
        '</div>',
    );
  }
  if (lock.locked) {
    const amount = lock.dueCents > 0 ? ` of ${formatCents(lock.dueCents)}` : '';
    parts.push(
      `<div class="card gnote"><b>These are watermarked proofs.</b><p>Heart your favorites now. The full-size photos, without watermarks, unlock here as soon as the balance${escapeHtml(amount)} is paid.</p>` +
        button(projectUrl, 'Pay the balance') +
        '</div>',
    );
  }
  const downloadHint = !lock.locked && gallery.downloads !== 'none' ? ' · open a photo to download it' : '';
  parts.push(
    `<div class="gtools"><span>${shown.length} photos · tap ♡ to mark favorites${downloadHint}</span> <span id="favn"></span> ` +
      `<button type="button" id="favs" hidden>Show favorites</button> <a href="${escapeHtml(projectUrl)}">Project page</a></div>`,
    `<div id="grid" class="ggrid"><noscript><p class="card">${escapeHtml(GALLERY_NEEDS_SCRIPT)}</p></noscript></div>`,
    '<div id="lb" class="glb" hidden role="dialog" aria-modal="true" aria-label="Photo"><img id="lbimg" alt="">' +
      '<div class="glbbar"><button type="button" id="lbprev" aria-label="Previous photo">←</button><button type="button" id="lbfav" aria-pressed="false">♡ Favorite</button>' +
      '<a id="lbdl" href="#">Download</a><button type="button" id="lbnext" aria-label="Next photo">→</button><button type="button" id="lbclose">Close</button></div></div>',
  );
  const css = [
    `.ggrid{display:grid;grid-template-columns:repeat(${cols},minmax(0,1fr));column-gap:${gap}px;align-items:start}.gfig{grid-row:1}`,
    '.gfig{position:relative;margin:0;overflow:hidden;border-radius:6px;background:rgba(127,127,127,.15)}.gfig img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover;opacity:0;transition:opacity .3s;cursor:zoom-in}.gfig img.in{opacity:1}',
    '.gopen{position:absolute;inset:0;width:100%;height:100%;padding:0;border:0;background:none;cursor:zoom-in}.gopen:focus-visible,.gheart:focus-visible{outline:3px solid #fff;box-shadow:0 0 0 6px #000;outline-offset:-3px}',
    '.gheart{position:absolute;right:8px;bottom:8px;border:0;border-radius:999px;background:rgba(0,0,0,.6);color:#fff;font-size:20px;width:38px;height:38px;cursor:pointer}',
    `.gbtn{display:inline-block;background:${btn.bg};color:${btn.color};border-radius:${radius}px;padding:${btn.pad};font-weight:${btn.weight};text-decoration:none}`,
    '.gtools{display:flex;flex-wrap:wrap;gap:12px;align-items:center;margin:16px 0}.gnote{margin:16px 0}',
    `.glb{position:fixed;inset:0;background:${lightbox};display:flex;flex-direction:column;align-items:center;justify-content:center;z-index:9}.glb[hidden]{display:none}.glb img{max-width:94vw;max-height:82vh;object-fit:contain}`,
    '.glbbar{display:flex;gap:10px;margin-top:12px}.glbbar button,.glbbar a{background:rgba(255,255,255,.12);color:#fff;border:0;border-radius:999px;padding:8px 16px;text-decoration:none;font:inherit;cursor:pointer}',
    lock.locked
      ? '.ggrid img,.glb img{user-select:none;-webkit-user-select:none;pointer-events:none}.gfig{cursor:zoom-in}@media print{body *{display:none!important}body:after{content:"Printing is turned on once the gallery is paid in full.";display:block}}'
      : '',
  ].join('');
  return pageShell(settings, {
    title: gallery.title,
    body: parts.join('\n'),
    wide: true,
    extraHead: `<style>${css}</style>`,
    script: INBOX_POST_SCRIPT + galleryScript(pageData(gallery, photos, lock), cols, gap, lock.locked),
  });
}

function galleryScript(data: string, cols: number, gap: number, locked: boolean): string {
  return `(function(){var D=${data},C=${cols},g=document.getElementById("grid"),P=D.photos;
var $=function(i){return document.getElementById(i)};
if(D.exp&&Date.now()>Date.parse(D.exp)){g.textContent="This gallery has closed. Reply to my email if you need the photos again.";return;}
try{if(!sessionStorage.getItem("v"+D.slug)){sessionStorage.setItem("v"+D.slug,"1");tq(D.inbox,D.slug,"view",{t:"gallery"}).catch(function(){});}}catch(e){}
var F={};try{F=JSON.parse(localStorage.getItem("f"+D.slug)||"{}")||{};}catch(e){F={};}
function keep(){try{localStorage.setItem("f"+D.slug,JSON.stringify(F));}catch(e){}}
function src(p,k){return k+"-"+p.id+".jpg?v="+D.v+p.s;}
var only=false,cur=-1,figs=P.map(function(p,i){var f=document.createElement("figure");f.className="gfig";f.dataset.id=p.id;
var sp=document.createElement("div");sp.style.paddingTop=(p.h/p.w*100)+"%";f.appendChild(sp);
var im=document.createElement("img");im.loading="lazy";im.alt="";im.src=src(p,"t");
im.srcset=src(p,"t")+" "+Math.round(p.w/Math.max(p.w,p.h)*1200)+"w, "+src(p,"l")+" "+p.w+"w";
im.sizes="(max-width:767px) 100vw, (max-width:1024px) 50vw, 25vw";im.onload=function(){im.classList.add("in")};
var nm=p.n||("Photo "+(i+1));im.alt=nm;
var o=document.createElement("button");o.type="button";o.className="gopen";o.setAttribute("aria-label","Open "+nm);o.onclick=function(){show(i)};o.appendChild(im);f.appendChild(o);
var h=document.createElement("button");h.type="button";h.className="gheart";h.setAttribute("aria-label","Favorite "+nm);h.onclick=function(e){e.stopPropagation();fav(p.id)};f.appendChild(h);return f;});
var moved=false;function count(){var n=P.filter(function(p){return F[p.id]}).length;$("favn").textContent=n+(n===1?" favorite":" favorites");$("favs").hidden=n===0;if(!n)only=false;$("favs").textContent=only?"Show all":"Show favorites";
figs.forEach(function(f,i){var h=f.querySelector(".gheart");h.textContent=F[P[i].id]?"♥":"♡";h.setAttribute("aria-pressed",F[P[i].id]?"true":"false");var hide=only&&!F[P[i].id];if(f.hidden!==hide){f.hidden=hide;moved=true;}});
if(moved&&laid){moved=false;lay(true);}
if(cur>=0){$("lbfav").textContent=(F[P[cur].id]?"♥":"♡")+" Favorite";$("lbfav").setAttribute("aria-pressed",F[P[cur].id]?"true":"false");}}
function fav(id){F[id]=!F[id];keep();count();tq(D.inbox,D.slug,"fav",{id:id,on:F[id]}).catch(function(){});}
function colsNow(){var w=window.innerWidth;return w<=767?1:w<=1024?2:C;}
// The figures stay in the grid in photo order, so Tab and screen readers go along the rows as the eye does;
// each is put in its column and moved down by the heights above it (a percentage margin is of the column's width).
var laid=0;function lay(force){var n=colsNow();if(n===laid&&!force)return;laid=n;if(g.children.length!==figs.length){g.textContent="";figs.forEach(function(f){g.appendChild(f);});}
g.style.gridTemplateColumns="repeat("+n+",minmax(0,1fr))";var hs=[],ms=[];for(var i=0;i<n;i++){hs.push(0);ms.push(0);}
P.forEach(function(p,i){var f=figs[i];if(f.hidden)return;var k=0;for(var j=1;j<n;j++)if(hs[j]<hs[k])k=j;f.style.gridColumn=String(k+1);f.style.marginTop="calc("+(hs[k]*100)+"% + "+(ms[k]*${gap})+"px)";f.dataset.col=String(k);hs[k]+=p.h/p.w;ms[k]++;});}
var t;window.addEventListener("resize",function(){clearTimeout(t);t=setTimeout(lay,120);});
var back=null;
function show(i){if(cur<0){back=document.activeElement;}cur=(i+P.length)%P.length;var p=P[cur];$("lbimg").src=src(p,"l");$("lbimg").alt=p.n||("Photo "+(cur+1));var dl=$("lbdl");dl.hidden=D.dl==="none";
if(D.dl!=="none"){dl.href=src(p,D.dl==="full"?"f":"l");dl.setAttribute("download",p.n);}var was=$("lb").hidden;$("lb").hidden=false;count();if(was)$("lbclose").focus();}
function close(){$("lb").hidden=true;var f=figs[cur];cur=-1;var to=back&&document.contains(back)?back:f&&f.querySelector(".gopen");if(to)to.focus();back=null;}
$("lbprev").onclick=function(){show(cur-1)};$("lbnext").onclick=function(){show(cur+1)};$("lbclose").onclick=close;$("lbfav").onclick=function(){fav(P[cur].id)};
$("favs").onclick=function(){only=!only;count();};
document.addEventListener("keydown",function(e){if(cur<0)return;if(e.key==="Escape")close();else if(e.key==="ArrowLeft")show(cur-1);else if(e.key==="ArrowRight")show(cur+1);
else if(e.key==="Tab"){var b=[].slice.call($("lb").querySelectorAll("button,a:not([hidden])")),k=b.indexOf(document.activeElement);if(k<0||(e.shiftKey?k===0:k===b.length-1)){e.preventDefault();b[e.shiftKey?b.length-1:0].focus();}}});
${locked ? 'var no=function(e){e.preventDefault()};g.addEventListener("contextmenu",no);$("lb").addEventListener("contextmenu",no);document.addEventListener("dragstart",no);document.addEventListener("keydown",function(e){if((e.ctrlKey||e.metaKey)&&/^[sp]$/i.test(e.key))e.preventDefault();});' : ''}
lay();count();})();`;
}

export function closedGalleryHtml(settings: Settings, gallery: Gallery, projectUrl: string): string {
  const email = String(settings.fromEmail ?? '').trim();
  const tail = email
    ? ` If you need any of them, email me at <a href="mailto:${escapeHtml(email)}">${escapeHtml(email)}</a>.`
    : ' If you need any of them, reply to one of my emails.';
  const body = [
    `<h1>${escapeHtml(gallery.title)}</h1>`,
    `<div class="card"><p>This gallery has closed and the photos are no longer online.${tail}</p></div>`,
    `<p class="small"><a href="${escapeHtml(projectUrl)}">Project page</a></p>`,
  ].join('\n');
  return pageShell(settings, { title: gallery.title, body });
}

export async function handleFav(event: StudioEvent): Promise<null> {
  if (Array.isArray(event.d)) return null;
  const d = event.d as { id?: unknown; on?: unknown };
  const id = plainText(d.id, 80);
  if (!id) return null;
  const gallery = await galleryBySlug(event.s);
  if (!gallery) throw new UnknownPage('gallery');
  await countFavorite(gallery.id, id, d.on === true ? 1 : -1);
  return null;
}

export async function handleGalleryView(event: StudioEvent): Promise<null> {
  if (Array.isArray(event.d) || (event.d as { t?: unknown }).t !== 'gallery') return null;
  const gallery = await galleryBySlug(event.s);
  if (!gallery) throw new UnknownPage('gallery');
  const seen = await (await db()).select<{ n: number }>(
    "SELECT COUNT(*) AS n FROM activity WHERE project_id = $1 AND kind = 'gallery' AND substr(text, 1, 17) = 'The client opened'",
    [gallery.projectId],
  );
  if (Number(seen[0]?.n ?? 0) === 0) await logActivity(gallery.projectId, 'gallery', `The client opened ${gallery.title}.`);
  return null;
}
