// The lead map: dots coloured by score around home and the search radius, a pop-up per lead that opens
// it. Loaded on demand, so the map widget is only fetched when the map view is opened.

import L from 'leaflet';
import 'leaflet/dist/leaflet.css';
import { useEffect, useRef } from 'preact/hooks';
import { escapeHtml } from '../kit/text';
import { openExternal } from '../shell/links';
import { tileUrl } from './mapTiles';
import type { Lead } from './types';

export interface DotStyle {
  fill: string;
  outline: string;
  radius: number;
  hollow: boolean;
}

export function dotStyle(lead: Pick<Lead, 'audit' | 'score'>): DotStyle {
  if (!lead.audit) return { fill: '#9a98a3', outline: '#6a6872', radius: 6, hollow: true };
  const radius = 6 + Math.round(lead.score / 25);
  if (lead.score >= 70) return { fill: '#e0457b', outline: '#a3164a', radius, hollow: false };
  if (lead.score >= 45) return { fill: '#f0a33c', outline: '#a86a10', radius, hollow: false };
  return { fill: '#7fb5c9', outline: '#3f7f96', radius, hollow: false };
}

export type MapView = { fit: [number, number][] } | { center: [number, number]; zoom: number };

export const US_VIEW: MapView = { center: [39.5, -98.35], zoom: 4 };

/** Fit every point, centre on a single one, or show the United States. */
export function mapView(points: readonly [number, number][]): MapView {
  if (points.length > 1) return { fit: [...points] };
  if (points.length === 1) return { center: points[0], zoom: 13 };
  return US_VIEW;
}

export const located = (l: Pick<Lead, 'lat' | 'lng'>) => typeof l.lat === 'number' && typeof l.lng === 'number' && Number.isFinite(l.lat) && Number.isFinite(l.lng);

/** The pop-up of one lead; every text in it is escaped. */
export function popupHtml(lead: Pick<Lead, 'id' | 'name' | 'industry' | 'audit' | 'score' | 'tags'>): string {
  const triggers = lead.tags.filter((t) => t.trigger).map((t) => t.value);
  const line = `${escapeHtml(lead.industry)}${lead.audit ? ` · score ${escapeHtml(lead.score)}` : ' · not audited'}`;
  return (
    `<div class="map-pop"><b>${escapeHtml(lead.name)}</b>` +
    `<span class="muted small">${line}</span>` +
    (triggers.length ? `<span class="muted small">${escapeHtml(triggers.join(', '))}</span>` : '') +
    `<button type="button" class="btn sm" data-lead-id="${escapeHtml(lead.id)}">Open lead</button></div>`
  );
}

// The widget reads a text tooltip as markup; the name goes in escaped.
export const tooltipHtml = (lead: Pick<Lead, 'name'>) => escapeHtml(lead.name);

const ATTRIBUTION = '© <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a> contributors';

const BridgeTiles = L.GridLayer.extend({
  createTile(coords: L.Coords, done: L.DoneCallback) {
    const img = document.createElement('img');
    img.alt = '';
    img.setAttribute('role', 'presentation');
    tileUrl(coords.z, coords.x, coords.y).then(
      (url) => {
        img.onload = () => done(undefined, img);
        img.onerror = () => done(new Error('tile unreadable'), img);
        img.src = url;
      },
      (e) => done(e instanceof Error ? e : new Error(String(e)), img),
    );
    return img;
  },
});

const LEGEND: readonly { label: string; fill: string; hollow?: boolean }[] = [
  { label: '70+', fill: '#e0457b' },
  { label: '45–69', fill: '#f0a33c' },
  { label: 'under 45', fill: '#7fb5c9' },
  { label: 'not audited', fill: 'transparent', hollow: true },
];

export function LeadMap({
  leads,
  home,
  radiusKm,
  onOpen,
}: {
  leads: readonly Pick<Lead, 'id' | 'name' | 'lat' | 'lng' | 'score' | 'audit' | 'industry' | 'tags'>[];
  home: { lat: number; lng: number } | null;
  radiusKm: number;
  onOpen: (id: string) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const map = useRef<L.Map | null>(null);
  const overlay = useRef<L.LayerGroup | null>(null);
  const openRef = useRef(onOpen);
  openRef.current = onOpen;

  useEffect(() => {
    const m = L.map(box.current!, { zoomControl: true, attributionControl: true, worldCopyJump: true });
    m.attributionControl.setPrefix(false);
    new (BridgeTiles as unknown as new (o: L.GridLayerOptions & { attribution: string }) => L.GridLayer)({
      maxZoom: 19,
      attribution: ATTRIBUTION,
    }).addTo(m);
    overlay.current = L.layerGroup().addTo(m);
    const click = (e: MouseEvent) => {
      const target = e.target as HTMLElement | null;
      const link = target?.closest('a[href]') as HTMLAnchorElement | null;
      if (link && /^https?:/i.test(link.getAttribute('href') ?? '')) {
        e.preventDefault();
        openExternal(link.href);
        return;
      }
      const button = target?.closest('[data-lead-id]') as HTMLElement | null;
      if (button) openRef.current(button.getAttribute('data-lead-id')!);
    };
    box.current!.addEventListener('click', click);
    map.current = m;
    const el = box.current!;
    return () => {
      el.removeEventListener('click', click);
      m.remove();
      map.current = null;
    };
  }, []);

  useEffect(() => {
    const m = map.current;
    const layer = overlay.current;
    if (!m || !layer) return;
    layer.clearLayers();
    const points: [number, number][] = [];
    if (home) {
      L.circle([home.lat, home.lng], { radius: radiusKm * 1000, color: '#8a88a0', weight: 1, dashArray: '4 6', fill: false, interactive: false }).addTo(layer);
      L.circleMarker([home.lat, home.lng], { radius: 6, color: '#000', weight: 3, fillColor: '#fff', fillOpacity: 1 })
        .bindTooltip('Home')
        .addTo(layer);
      points.push([home.lat, home.lng]);
    }
    for (const lead of leads) {
      if (!located(lead)) continue;
      const s = dotStyle(lead);
      L.circleMarker([lead.lat!, lead.lng!], {
        radius: s.radius,
        color: s.outline,
        weight: 2,
        fillColor: s.fill,
        fillOpacity: s.hollow ? 0.15 : 0.85,
      })
        .bindTooltip(tooltipHtml(lead), { direction: 'top' })
        .bindPopup(popupHtml(lead), { closeButton: false })
        .addTo(layer);
      points.push([lead.lat!, lead.lng!]);
    }
    const view = mapView(points);
    if ('fit' in view) m.fitBounds(L.latLngBounds(view.fit), { padding: [30, 30], maxZoom: 14 });
    else m.setView(view.center, view.zoom);
  }, [leads, home?.lat, home?.lng, radiusKm]);

  return (
    <div class="lead-map-wrap">
      <div class="lead-map" ref={box} />
      <div class="map-legend row" style={{ gap: '10px' }}>
        {LEGEND.map((x) => (
          <span key={x.label} class="row" style={{ gap: '4px' }}>
            <i class={x.hollow ? 'hollow' : ''} style={{ background: x.fill }} />
            {x.label}
          </span>
        ))}
      </div>
    </div>
  );
}
